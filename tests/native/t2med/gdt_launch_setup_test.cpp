/*
 * Tests configure_gdt_launch, which checks the T2med login and the executable's path, sends a
 * registration to "/v1/t2med/gdt/launch", and passes on the server's answer only when it confirms
 * launchConfigured for the login that sent it. The fixture fakes its services. own_executable
 * reports `reported_`, and send records each request with its answer callback in `sent_`, so the
 * test answers later. start() runs the command and returns a slot that fills when the command
 * reports. ask() answers the last request unless the command already ended without sending.
 */
#include "t2med/gdt_launch_setup.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "t2med/gdt_hand_over_world.hpp"

namespace ordalo::t2med {
namespace {

using namespace testing;

// The command over the hand-over world with an executable in a temporary folder; its request
// waits until the test answers it.
class GdtLaunchSetup : public ::testing::Test, public HandOverWorld {
 public:
  // The executable must exist as a regular file for its path check to pass.
  GdtLaunchSetup() { std::ofstream(program_) << "program"; }

  GdtLaunchSetupServices services() {
    return GdtLaunchSetupServices{
        .session = session_,
        .gdt = imports(),
        .own_executable = [this]() -> Result<fs::path> { return reported_; },
        .send = [this](std::string path, json::Record data,
                       ChartAnswer answer) { sent_.push_back({std::move(path), std::move(data), std::move(answer)}); },
    };
  }
  // `answers_` is a deque, so emplace_back keeps references to earlier slots valid while tests
  // hold them.
  std::optional<std::string>& start() {
    auto& slot = answers_.emplace_back();
    configure_gdt_launch(services(), [&slot](Result<json::Record> answer) {
      slot = answer ? json::write(*answer) : answer.error();
    });
    return slot;
  }
  std::string ask(std::string_view server_answer) {
    auto& slot = start();
    // A filled slot means the command ended without sending, so there is nothing to answer.
    if (slot) return *slot;
    std::move(sent_.back().answer)(*json::parse_strict_in_order(server_answer));
    return slot.value_or("(no answer)");
  }

  struct Sent {
    std::string path;
    json::Record body;
    ChartAnswer answer;
  };
  const fs::path program_ = temp_.path() / "norvi-client";
  Result<fs::path> reported_ = program_;
  std::deque<Sent> sent_;
  std::deque<std::optional<std::string>> answers_;
};

TEST_F(GdtLaunchSetup, RegistersTheExecutableUnderItsOwnPath) {
  sign_in();
  const std::string answer = R"({"launchConfigured":true,"configured":true,"unchanged":false})";
  EXPECT_EQ(ask(answer), answer);
  EXPECT_EQ(sent_.back().path, "/v1/t2med/gdt/launch");
  // The body carries launcherVersion 1 and the executable's path as reported.
  EXPECT_EQ(json::write(sent_.back().body), R"({"launcherVersion":1,"program":")" + program_.string() + R"("})");
  EXPECT_EQ(ask(R"({"launchConfigured":true,"configured":false})"), R"({"launchConfigured":true,"configured":false})")
      << "the page judges `configured` itself";
}

TEST_F(GdtLaunchSetup, ExecutableReachedOtherThanByItsOwnPathSendsNothing) {
  sign_in();
  const fs::path link = temp_.path() / "link-to-client";
  fs::create_symlink(program_, link);
  const fs::path folder_link = temp_.path() / "bin";
  fs::create_directory_symlink(temp_.path(), folder_link);
  // A link, a linked folder, a missing file and a failed lookup are each refused before anything
  // is sent.
  const Result<fs::path> cases[] = {
      link,                               // a link to the executable
      folder_link / "norvi-client",       // through a linked folder
      temp_.path() / "replaced-client",   // no longer there
      fail("no executable"),
  };
  for (const auto& reported : cases) {
    reported_ = reported;
    EXPECT_EQ(start().value_or("(pending)"), "gdt_launch_program_invalid") << (reported ? reported->string() : "");
  }
  EXPECT_TRUE(sent_.empty());
}

TEST_F(GdtLaunchSetup, RefusalsAndUnconfirmedAnswers) {
  EXPECT_EQ(start().value_or("(pending)"), "t2med_session_required") << "no T2med login";
  session_.session().poison();
  // A poisoned session lock is refused with the same code as a missing login.
  EXPECT_EQ(start().value_or("(pending)"), "t2med_session_required") << "session lock poisoned";
  EXPECT_TRUE(sent_.empty());
}

TEST_F(GdtLaunchSetup, AnswerCountsOnlyWhenConfirmedForTheSameLogin) {
  sign_in();
  // Only a boolean launchConfigured of true confirms. False, a missing key, the string "true" and
  // an array are all refused as gdt_launch_unverified.
  for (const char* unconfirmed : {R"({"launchConfigured":false})", R"({"configured":true})",
                                  R"({"launchConfigured":"true"})", "[]"}) {
    EXPECT_EQ(ask(unconfirmed), "gdt_launch_unverified") << unconfirmed;
  }
  auto& slot = start();
  // The login changes between sending and answering, so even a confirming answer is refused.
  session_.raise_epoch();  // a new login while the server worked
  std::move(sent_.back().answer)(*json::parse_strict_in_order(R"({"launchConfigured":true})"));
  EXPECT_EQ(slot.value_or("(no answer)"), "gdt_binding_changed");

  auto& failed = start();
  std::move(sent_.back().answer)(fail("gdt_launch_conflict"));
  EXPECT_EQ(failed.value_or("(no answer)"), "gdt_launch_conflict") << "the proxy's text passes unchanged";
}

}  // namespace
}  // namespace ordalo::t2med
