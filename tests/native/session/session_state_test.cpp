/*
 * Checks SessionState: an epoch counter raised by atomic increments, a session held behind a lock
 * that can be poisoned, and a practice switch permit that cannot be taken a second time while it
 * is held.
 */
#include "session/session_state.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ordalo::session {
namespace {

TEST(SessionState, EpochRisesByOneAtomically) {
  SessionState state;
  EXPECT_EQ(state.epoch(), 0u);
  EXPECT_EQ(state.raise_epoch(), 1u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) state.raise_epoch();
    });
  }
  for (auto& thread : threads) thread.join();
  // One raise before the threads, plus 8 threads times 1000 raises, gives 8001; a lost update
  // would leave less.
  EXPECT_EQ(state.epoch(), 8001u);
}

TEST(SessionState, EndSessionDropsItAndLeavesTheEpoch) {
  SessionState state;
  **state.session().lock() = T2medSession{"praxis_1", "token", std::string(64, 'a')};
  EXPECT_TRUE(state.end_session());
  EXPECT_FALSE(**state.session().lock());
  EXPECT_EQ(state.epoch(), 0u);
}

TEST(SessionState, PoisonedSessionLockIsReportedNotFatal) {
  SessionState state;
  state.session().poison();
  EXPECT_FALSE(state.end_session());
  EXPECT_EQ(state.raise_epoch(), 1u) << "the epoch is independent of the session lock";
}

TEST(SessionState, PracticeSwitchPermitIsShared) {
  SessionState state;
  auto login = state.practice_switch_lock().try_acquire();
  ASSERT_TRUE(login);
  // The permit from the first try is still held, so the second try fails.
  EXPECT_FALSE(state.practice_switch_lock().try_acquire());
}

}  // namespace
}  // namespace ordalo::session
