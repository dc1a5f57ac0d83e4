// The three taskbar commands: the window check, the marker file, the one pin request at a time,
// and the answers of a desktop with and without a taskbar that takes pins.

#include "desktop/taskbar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "support/scripted_taskbar.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::desktop {
namespace {

using testing::read_file;

// Stands in for the event loop: runs the work at once on a thread of its own.
bool run_on_main(std::move_only_function<void()> work) {
  // The work is run and joined before this returns, so the command gets its answer as if the loop
  // had run the work at once.
  std::thread(std::move(work)).join();
  return true;
}
// An event loop that has ended: refuses all work.
bool loop_ended(std::move_only_function<void()>) { return false; }
// An event loop that drops the work unrun.
bool drops_work(std::move_only_function<void()> work) {
  // The work is moved into a local that is destroyed without being called, so the answer it was to
  // deliver never arrives, yet the caller is told the work was accepted.
  auto dropped = std::move(work);
  return true;
}

// Reduces an answer to one string, the JSON text or the error code, so each expectation compares a
// single value.
std::string status_text(const Result<json::Record>& answer) { return answer ? answer->dump() : answer.error(); }

// The answer once the hint has been dealt with: nothing may be requested and dismissed is true.
constexpr std::string_view kDealtWith = R"({"pinned":null,"canRequest":false,"dismissed":true})";

class TaskbarTest : public ::testing::Test {
 protected:
  // Each Taskbar made here finds the data folder through a callback that returns the test's path.
  // The default backend is the desktop whose taskbar takes no pins.
  Taskbar taskbar(std::unique_ptr<TaskbarBackend> backend = std::make_unique<NoPinnableTaskbar>()) {
    return Taskbar(std::move(backend), [this] { return Result<std::filesystem::path>(data_folder_); });
  }
  // The scripted backend is given a pointer to script_, so changes to script_ made later still
  // reach it, as in the second pin test.
  Taskbar scripted() { return taskbar(std::make_unique<testing::ScriptedTaskbar>(&script_)); }

  std::filesystem::path marker() const { return data_folder_ / "taskbar-hint-v1.seen"; }

  testing::TempDir folder_;
  // Declared after folder_, so it is initialised once the temporary folder exists. It starts
  // missing, which lets tests see whether a command created it.
  std::filesystem::path data_folder_ = folder_.path() / "config" / "de.norvi.client";
  testing::ScriptedTaskbar::Script script_;
};

TEST_F(TaskbarTest, ADesktopWithoutPinnableTaskbarAnswersAsRefusedAndRemembersTheDismissal) {
  auto commands = taskbar();
  EXPECT_EQ(status_text(commands.status("main", run_on_main)), R"({"pinned":null,"canRequest":false,"dismissed":false})");
  // Only the status check has run so far, and it must not create the data folder.
  EXPECT_FALSE(std::filesystem::exists(data_folder_)) << "asking writes nothing";
  EXPECT_EQ(status_text(commands.dismiss("main")), kDealtWith);
  // Dismissing creates the folder and writes the marker with the content 1 and a newline.
  EXPECT_EQ(read_file(marker()), "1\n");
  EXPECT_EQ(status_text(commands.status("main", run_on_main)), kDealtWith);
  // With the marker removed, pin on this desktop lands on the dealt-with answer and writes the
  // marker again.
  std::filesystem::remove(marker());
  EXPECT_EQ(status_text(commands.pin("main", run_on_main)), kDealtWith);
  EXPECT_EQ(read_file(marker()), "1\n");
}

TEST_F(TaskbarTest, OnlyWindowMainIsServed) {
  auto commands = scripted();
  EXPECT_EQ(status_text(commands.status("settings", run_on_main)), "taskbar_window_unavailable");
  EXPECT_EQ(status_text(commands.pin("settings", run_on_main)), "taskbar_window_unavailable");
  // The window name is compared exactly, so "Main" is refused like any other name.
  EXPECT_EQ(status_text(commands.dismiss("Main")), "taskbar_window_unavailable");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_FALSE(commands.request_in_flight());
}

TEST_F(TaskbarTest, AMainThreadThatRefusesOrDropsTheRequestAnswersWindowUnavailable) {
  // Whether the loop refuses the work or drops it unrun, both commands answer that the window is
  // unavailable. The marker is still written before the system is asked, and no request stays in
  // flight.
  for (auto* main_thread : {&loop_ended, &drops_work}) {
    auto commands = scripted();
    EXPECT_EQ(status_text(commands.status("main", main_thread)), "taskbar_window_unavailable");
    EXPECT_EQ(status_text(commands.pin("main", main_thread)), "taskbar_window_unavailable");
    EXPECT_TRUE(std::filesystem::exists(marker())) << "written before the system is asked";
    EXPECT_FALSE(commands.request_in_flight());
  }
}

TEST_F(TaskbarTest, StatusFollowsWhatTheSystemReports) {
  struct Case {
    const char* name;
    bool reported;
    std::optional<bool> pinned;
    bool can_request;
    std::string expected;
  };
  // canRequest is true only when the system reported, said not pinned, and allowed a request.
  // Without a reported pin state, pinned is null.
  const std::vector<Case> cases = {
      {"no answer", false, std::nullopt, true, R"({"pinned":null,"canRequest":false,"dismissed":false})"},
      {"pin state left open", true, std::nullopt, true, R"({"pinned":null,"canRequest":false,"dismissed":false})"},
      {"not pinned, may ask", true, false, true, R"({"pinned":false,"canRequest":true,"dismissed":false})"},
      {"another window in front", true, false, false, R"({"pinned":false,"canRequest":false,"dismissed":false})"},
      {"already pinned", true, true, true, R"({"pinned":true,"canRequest":false,"dismissed":false})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    script_.state_reported = test.reported;
    script_.pinned = test.pinned;
    script_.can_request = test.can_request;
    EXPECT_EQ(status_text(scripted().status("main", run_on_main)), test.expected);
  }
}

TEST_F(TaskbarTest, ASecondPinWaitsForTheFirstToBeAnswered) {
  std::promise<std::optional<bool>> user;
  script_.decision = user.get_future().share();
  auto commands = scripted();
  // The first pin runs on its own thread and blocks in the scripted backend until user is given a
  // value; the loop below waits until it is in flight and the marker exists.
  auto first = std::async(std::launch::async, [&] { return commands.pin("main", run_on_main); });
  while (!commands.request_in_flight() || !std::filesystem::exists(marker())) std::this_thread::yield();

  // A second pin while the first is open is refused at once instead of waiting.
  EXPECT_EQ(status_text(commands.pin("main", run_on_main)), "taskbar_request_pending");
  // Asking and dismissing do not wait for the open request.
  EXPECT_EQ(status_text(commands.dismiss("main")), kDealtWith);
  // After 50 ms the first pin is still blocked, so dismissing did not answer it.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  user.set_value(true);
  // Once the user's decision arrives, the answer shows the pin and dismissed true, from the marker
  // written earlier.
  EXPECT_EQ(status_text(first.get()), R"({"pinned":true,"canRequest":false,"dismissed":true})");
  EXPECT_FALSE(commands.request_in_flight());

  std::promise<std::optional<bool>> declines;
  // A decision that is already set lets the next pin answer without blocking.
  declines.set_value(false);
  script_.decision = declines.get_future().share();
  EXPECT_EQ(status_text(commands.pin("main", run_on_main)), R"({"pinned":false,"canRequest":false,"dismissed":true})");
}

TEST_F(TaskbarTest, AnExistingMarkerStaysAsItIs) {
  std::filesystem::create_directories(data_folder_);
  std::ofstream(marker()) << "written by an earlier version";
  script_.pin_reaches_user = false;
  auto commands = scripted();
  EXPECT_EQ(status_text(commands.dismiss("main")), kDealtWith);
  EXPECT_EQ(status_text(commands.pin("main", run_on_main)), kDealtWith);
  // Neither dismiss nor pin rewrites or removes an existing marker, whatever it contains.
  EXPECT_EQ(read_file(marker()), "written by an earlier version");
}

TEST_F(TaskbarTest, AFolderThatCannotBeWrittenOrFoundRefusesWithPreferencesUnavailable) {
  // A file where the data folder's parent should be: nothing can be made below it, not even by root.
  std::ofstream(folder_.path() / "config") << "a file";
  auto commands = scripted();
  // No folder can be created below a file, so pin refuses before any request is opened.
  EXPECT_EQ(status_text(commands.pin("main", run_on_main)), "taskbar_preferences_unavailable");
  EXPECT_FALSE(commands.request_in_flight());
  EXPECT_EQ(status_text(commands.dismiss("main")), "taskbar_preferences_unavailable");

  Taskbar without_folder(std::make_unique<NoPinnableTaskbar>(),
                         [] { return Result<std::filesystem::path>(fail("no home folder")); });
  // Here the folder callback itself fails. The status check needs that path to look for the
  // marker, so it refuses too.
  EXPECT_EQ(status_text(without_folder.status("main", run_on_main)), "taskbar_preferences_unavailable");
  EXPECT_EQ(status_text(without_folder.pin("main", run_on_main)), "taskbar_preferences_unavailable");
  EXPECT_FALSE(without_folder.request_in_flight());
}

}  // namespace
}  // namespace ordalo::desktop
