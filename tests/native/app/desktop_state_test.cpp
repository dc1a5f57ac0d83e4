/*
 * Checks the update status held by `DesktopState`, which covers its JSON form, how download
 * progress adds up, how a phase change keeps the counters, and what a poisoned lock does to
 * readers and writers.
 */
#include "app/desktop_state.hpp"

#include <gtest/gtest.h>

namespace ordalo::app {
namespace {

TEST(DesktopState, InitialStatusJsonForm) {
  DesktopState state;
  state.set_version("26.12.3");
  auto status = state.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->to_json().dump(),
            "{\"phase\":\"checking\",\"message\":\"Ordalo prüft auf Updates …\",\"version\":\"26.12.3\","
            "\"platform\":\"linux\",\"downloaded\":0,\"total\":null}");
}

// `downloaded` sums every report, so 100 + 200 + 300 = 600 and then 650. `total` takes the last
// report's value, so a nullopt report clears it. The first report sets `started`.
TEST(DesktopState, ProgressReportsAddUpAndTotalFollowsTheLastReport) {
  DesktopState state;
  std::atomic<bool> started{false};
  state.record_update_progress(started, 100, 600);
  EXPECT_TRUE(started);
  state.record_update_progress(started, 200, 600);
  state.record_update_progress(started, 300, 600);
  EXPECT_EQ(state.status()->downloaded, 600u);
  EXPECT_EQ(state.status()->total, 600u);
  state.record_update_progress(started, 50, std::nullopt);
  EXPECT_EQ(state.status()->downloaded, 650u);
  EXPECT_EQ(state.status()->total, std::nullopt);
}

// A phase change replaces only the phase and the message, and the counters from the earlier report
// stay.
TEST(DesktopState, PhaseChangeKeepsTheOtherFields) {
  DesktopState state;
  std::atomic<bool> started{false};
  state.record_update_progress(started, 10, 20);
  state.set_update_phase("downloading", "Update wird geladen …");
  auto status = state.status();
  EXPECT_EQ(status->phase, "downloading");
  EXPECT_EQ(status->message, "Update wird geladen …");
  EXPECT_EQ(status->downloaded, 10u);
  EXPECT_EQ(status->total, 20u);
}

// Readers fail with a German sentence, while writers return without an error and change nothing
// visible.
TEST(DesktopState, PoisonedLockFailsReadersAndSkipsWriters) {
  DesktopState state;
  state.poison_for_test();
  EXPECT_EQ(state.status(), std::unexpected(std::string("Status nicht verfügbar")));
  std::atomic<bool> started{false};
  state.set_update_phase("failed", "x");
  state.record_update_progress(started, 5, 5);
  EXPECT_TRUE(started) << "the started flag is set whatever the lock says";
}

}  // namespace
}  // namespace ordalo::app
