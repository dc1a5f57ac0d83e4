/*
 * Tests the command-line mode that takes a GDT file path after a launch flag and, when it accepts
 * the path, starts the running executable again with an import flag and a fixed path.
 * RecordingLauncher stands in for the detached start: it keeps the argument list it was asked to
 * start, or refuses so that the reported error can be checked. Every test also checks that a
 * rejected or foreign argument list never reaches the launcher.
 */
#include "t2med/gdt_launch.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ordalo::t2med {
namespace {

// Holds what gdt_launch_from_args asked to start; started stays empty when nothing was launched,
// which the error rows check.
struct RecordingLauncher {
  std::optional<std::vector<std::string>> started;
  bool refuse = false;
  DetachedLauncher launcher() {
    // The lambda captures this, so the recorder must outlive every call to the launcher it
    // returns.
    return [this](const std::vector<std::string>& argv) -> Result<void> {
      // Refusing before recording keeps started empty, so a refused start cannot pass for a
      // successful one.
      if (refuse) return fail("exec failed");
      started = argv;
      return {};
    };
  }
};

// Accepted rows differ only in drive-letter case, separators and file-name case. Every rejected
// row fails with the same code: a wrong argument count, an empty or 260-character path, an
// extended-length prefix, a relative path, a short name, another drive or a trailing space.
TEST(GdtLaunch, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> error;  // nothing: relaunched
  };
  const std::string exe = "/opt/norvi/norvi-client";
  const Case cases[] = {
      {{exe, "--gdt-launch", "C:\\GDT\\norvi.gdt"}, std::nullopt},
      {{exe, "--gdt-launch", "C:/GDT/norvi.gdt"}, std::nullopt},
      {{exe, "--gdt-launch", "c:\\gdt\\NORVI.GDT"}, std::nullopt},
      {{exe, "--gdt-launch", "c:/Gdt\\Norvi.Gdt"}, std::nullopt},
      {{exe, "--gdt-launch"}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", "C:\\GDT\\norvi.gdt", "extra"}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", ""}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", std::string(260, 'a')}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", "\\\\?\\C:\\GDT\\norvi.gdt"}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", "GDT\\norvi.gdt"}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", "C:\\GDT\\NORVI~1.GDT"}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", "D:\\GDT\\norvi.gdt"}, "gdt_file_invalid"},
      {{exe, "--gdt-launch", "C:\\GDT\\norvi.gdt "}, "gdt_file_invalid"},
  };
  for (const auto& c : cases) {
    // Rows without a path argument trace as "(no path)", so a failing row can still be told apart.
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "(no path)");
    RecordingLauncher recorder;
    auto outcome = gdt_launch_from_args(c.args, recorder.launcher());
    if (c.error) {
      EXPECT_EQ(outcome, std::unexpected(*c.error));
      EXPECT_FALSE(recorder.started);
    } else {
      ASSERT_EQ(outcome, GdtLaunch::Relaunched);
      ASSERT_TRUE(recorder.started);
      // The relaunch names the fixed path, never the spelling it was given.
      EXPECT_EQ((*recorder.started)[1], "--gdt-import");
      EXPECT_EQ((*recorder.started)[2], "C:\\GDT\\norvi.gdt");
      // Exactly three elements, so nothing from the given arguments is carried over.
      EXPECT_EQ(recorder.started->size(), 3u);
    }
  }
}

// The launch flag is matched case-sensitively and only as the second argument; any other list is
// left to other modes and starts nothing.
TEST(GdtLaunch, OtherArgumentListsAreNotThisMode) {
  const std::vector<std::vector<std::string>> lists = {
      {"norvi-client"},
      {"norvi-client", "--GDT-LAUNCH", "C:\\GDT\\norvi.gdt"},
      {"norvi-client", "--gdt-import", "C:\\GDT\\norvi.gdt"},
      {"norvi-client", "x", "--gdt-launch"},
  };
  for (const auto& args : lists) {
    RecordingLauncher recorder;
    EXPECT_EQ(gdt_launch_from_args(args, recorder.launcher()), GdtLaunch::NotThisMode);
    EXPECT_FALSE(recorder.started);
  }
}

TEST(GdtLaunch, RelaunchStartsThisExecutableAndReportsAFailedStart) {
  RecordingLauncher recorder;
  ASSERT_EQ(gdt_launch_from_args({"x", "--gdt-launch", "C:\\GDT\\norvi.gdt"}, recorder.launcher()),
            GdtLaunch::Relaunched);
  // The first element is the running test binary and not the "x" given as argv[0].
  EXPECT_TRUE((*recorder.started)[0].ends_with("/test_t2med"));

  RecordingLauncher refusing;
  refusing.refuse = true;
  // A refused start is reported as gdt_launch_failed, not as the launcher's own message.
  EXPECT_EQ(gdt_launch_from_args({"x", "--gdt-launch", "C:\\GDT\\norvi.gdt"}, refusing.launcher()),
            std::unexpected(std::string("gdt_launch_failed")));
}

}  // namespace
}  // namespace ordalo::t2med
