/*
 * Checks the platform's process helpers against real child programs. spawn_and_wait gives the
 * child's exit code, or 128 plus the signal number when a signal ends it, and gives an error when
 * nothing could start. Arguments pass as an argv vector with no shell between. spawn_detached
 * starts a child in a new session, own_executable names the running test binary, and a removed
 * environment variable reaches no child started afterwards.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ordalo::platform {
namespace {

namespace fs = std::filesystem;

// The folder name carries the process id, so two runs of this program at once use different
// folders.
fs::path temp_folder() {
  auto folder = fs::temp_directory_path() / ("ordalo-spawn-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

TEST(Spawn, WaitReportsTheExitCode) {
  // A child ended by a signal counts as 128 plus the signal number: SIGTERM is 15, so the shell
  // that kills itself gives 143.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15},
  };
  for (const auto& [argv, code] : cases) {
    // argv.back() labels each case, so a failure names the program or the shell command.
    SCOPED_TRACE(argv.back());
    auto result = spawn_and_wait(argv);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, code);
  }
}

TEST(Spawn, ArgumentsReachTheProgramUnchangedAndUninterpreted) {
  auto folder = temp_folder();
  auto out = folder / "args.txt";
  // Every argument that a shell would interpret must arrive as the very same bytes.
  const std::vector<std::string> tricky = {"a b", "$HOME", "`id`", "; rm -rf x", "\"q\"", "*", ""};
  // The shell takes the word after the command as $0, here the output file, and the tricky strings
  // as $1 onward; one line per argument lets the loop below compare them in order, the empty
  // string as an empty line.
  std::vector<std::string> argv = {"/bin/sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"",
                                   out.string()};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  ASSERT_EQ(spawn_and_wait(argv), 0);
  std::ifstream file(out);
  std::string line;
  for (const auto& expected : tricky) {
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, expected);
  }
  fs::remove_all(folder);
}

TEST(Spawn, MissingProgramIsAnErrorNotAChildExit) {
  EXPECT_FALSE(spawn_and_wait({"/nonexistent/program"}));
  EXPECT_FALSE(spawn_detached({"/nonexistent/program"}));
  EXPECT_FALSE(spawn_and_wait({}));
  EXPECT_FALSE(spawn_and_wait({"true"})) << "no PATH search";
}

TEST(Spawn, DetachedChildRunsInItsOwnSession) {
  auto folder = temp_folder();
  auto marker = folder / "sid.txt";
  // The shell writes its session id to a .tmp file and then renames it, so the marker only appears
  // once it is whole and the wait below never reads half a number.
  ASSERT_TRUE(spawn_detached({"/bin/sh", "-c", "ps -o sid= -p $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", marker.string()}));
  // Up to 200 polls of 10 ms, about two seconds, since nobody waits on a detached child.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));
  std::ifstream file(marker);
  long sid = 0;
  file >> sid;
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
  fs::remove_all(folder);
}

TEST(Spawn, OwnExecutableIsThisTestProgram) {
  auto path = own_executable();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "test_platform");
}

// The variable is gone for this process and for every program it starts afterwards.
TEST(OwnEnvironment, RemovedVariableReachesNoChild) {
  ASSERT_EQ(::setenv("ORDALO_REMOVED_VARIABLE", "1", 1), 0);
  remove_own_environment_variable("ORDALO_REMOVED_VARIABLE");
  EXPECT_EQ(std::getenv("ORDALO_REMOVED_VARIABLE"), nullptr);
  // ${VAR+set} expands to "set" whenever the variable exists, even if it is empty, so test -z
  // exits 0 only when the child did not inherit it.
  auto seen = spawn_and_wait({"/bin/sh", "-c", "test -z \"${ORDALO_REMOVED_VARIABLE+set}\""});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, 0);
}

}  // namespace
}  // namespace ordalo::platform
