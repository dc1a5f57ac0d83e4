// The command-line modes of the built client, run as real processes without a display: what each
// argument list writes and which exit code it ends with, and the relaunch of a GDT hand-over.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "framework/single_instance.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::app {
namespace {

using testing::ChildProcess;
using testing::TempDir;

constexpr auto kLimit = std::chrono::seconds(20);
const std::string kSmokeNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpperNonce = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Private home and runtime folders and no display, so that a start which reaches a desktop
// application fails at once instead of opening a window.
testing::Environment headless_environment(const std::filesystem::path& home) {
  return {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + home.string()};
}

std::vector<std::string> client_with(std::vector<std::string> args) {
  args.insert(args.begin(), ORDALO_CLIENT_EXE);
  return args;
}

TEST(RunModes, OutputAndExitCodeOfEachArgumentList) {
  // A start that reaches an application object fails here for want of a display; its line on
  // standard error shows which one it reached.
  enum class Match { Whole, LineStart };
  struct Case {
    std::vector<std::string> args;  // after the program path
    int exit_code;
    std::string err;                // standard output stays empty in every case
    Match match = Match::Whole;
  };
  const std::string normal_start = "Ordalo konnte nicht gestartet werden: ";
  const Case cases[] = {
      {{"--register-deep-link", "x"}, 2, "fhir_deep_link_disabled\n"},
      {{"--startup-smoke"}, 2, ""},
      {{"--startup-smoke", kSmokeNonce.substr(1)}, 2, ""},
      {{"--startup-smoke", kSmokeNonce + "a"}, 2, ""},
      {{"--startup-smoke", kSmokeNonce.substr(1) + "g"}, 2, ""},
      {{"--startup-smoke", kSmokeNonce, "x"}, 2, ""},
      {{"--gdt-ipc-smoke", kSmokeNonce, "third"}, 2, ""},
      {{"--gdt-ipc-smoke", kSmokeNonce}, 2, ""},
      {{"--check-saved-connection", "x"}, 2, ""},
      {{"--gdt-launch"}, 1, "gdt_file_invalid\n"},
      {{"--gdt-launch", "C:/GDT/norvi.gdt", "x"}, 1, "gdt_file_invalid\n"},
      {{"--gdt-launch", "D:\\GDT\\norvi.gdt"}, 1, "gdt_file_invalid\n"},
      {{"--startup-smoke", kUpperNonce}, 101, "Native startup acceptance failed: ", Match::LineStart},
      {{"--gdt-ipc-smoke", kSmokeNonce, "first"}, 101, "GDT IPC acceptance failed: ", Match::LineStart},
      {{"--gdt-ipc-smoke", kSmokeNonce, "second"}, 101, "GDT IPC acceptance failed: ", Match::LineStart},
      {{}, 101, normal_start, Match::LineStart},
      {{"--STARTUP-SMOKE", kSmokeNonce}, 101, normal_start, Match::LineStart},
      {{"--GDT-LAUNCH", "C:\\GDT\\norvi.gdt"}, 101, normal_start, Match::LineStart},
      {{"--gdt-import", "C:\\GDT\\norvi.gdt"}, 101, normal_start, Match::LineStart},
  };
  for (const Case& c : cases) {
    std::string trace = "norvi-client";
    for (const std::string& arg : c.args) trace += " " + arg;
    SCOPED_TRACE(trace);
    TempDir home;
    const auto ended = testing::run_to_end(client_with(c.args), headless_environment(home.path()), kLimit);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(ended->exit_code, c.exit_code);
    EXPECT_EQ(ended->out, "");
    if (c.match == Match::Whole) {
      EXPECT_EQ(ended->err, c.err);
    } else {
      EXPECT_TRUE(ended->err.starts_with(c.err)) << ended->err;
      EXPECT_EQ(std::ranges::count(ended->err, '\n'), 1) << ended->err;
      EXPECT_TRUE(ended->err.ends_with("\n"));
    }
  }
}

// Points $XDG_RUNTIME_DIR of this process at a folder for the life of the object.
class RuntimeFolderOverride {
 public:
  explicit RuntimeFolderOverride(const std::filesystem::path& folder) {
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previous_ = previous;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolderOverride() {
    if (previous_) {
      ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

// Makes this process the new parent of the processes its children leave behind, while it lives.
class AdoptOrphans {
 public:
  AdoptOrphans() { adopting_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  bool adopting() const { return adopting_; }

 private:
  bool adopting_ = false;
};

// The exit code of the next child that ends: the relaunched process, which was handed to this
// process when its parent ended. Nothing when none ends within the limit.
std::optional<int> reap_orphan(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(-1, &status, WNOHANG) > 0) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(RunModes, GdtLaunchRelaunchesTheClientWithTheFixedPathAndEndsAtOnce) {
  // This test stands in for the running client: the relaunched start hands its arguments here,
  // as it hands them to a running instance, and then ends without opening anything.
  TempDir home;
  RuntimeFolderOverride runtime(home.path());
  using framework::single_instance::Message;
  using framework::single_instance::Receipt;
  std::promise<Message> handed_over;
  auto instance = framework::single_instance::claim("de.norvi.client", {}, [&](Message message, Receipt receipt) {
    receipt.confirm();
    handed_over.set_value(std::move(message));
  });
  ASSERT_TRUE(instance.has_value()) << instance.error();
  ASSERT_NE(instance->listener, nullptr);
  // The relaunch outlives the launching process; as its new parent this test can wait for it.
  AdoptOrphans adopt;
  ASSERT_TRUE(adopt.adopting());

  const auto launch =
      testing::run_to_end(client_with({"--gdt-launch", "C:/GDT/norvi.gdt"}), headless_environment(home.path()), kLimit);
  ASSERT_TRUE(launch.has_value()) << launch.error();
  EXPECT_EQ(launch->exit_code, 0);
  EXPECT_EQ(launch->out, "");
  EXPECT_EQ(launch->err, "");

  auto message = handed_over.get_future();
  ASSERT_EQ(message.wait_for(kLimit), std::future_status::ready) << "the relaunched client never arrived";
  EXPECT_EQ(message.get().argv, (std::vector<std::string>{std::filesystem::canonical(ORDALO_CLIENT_EXE).string(),
                                                          "--gdt-import", "C:\\GDT\\norvi.gdt"}));
  EXPECT_EQ(reap_orphan(kLimit), 0) << "the relaunched client handed over and ended";
}

}  // namespace
}  // namespace ordalo::app
