// A keyring that stops answering (a known case on Linux desktops) must not freeze the window:
// `disconnect_connector` does its store work off the main thread, so a command that the main
// thread answers stays quick meanwhile.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "browser_host.hpp"

namespace ordalo::testing {
namespace {

using namespace std::chrono_literals;

std::string read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The keyring daemon that serves this test's own session bus (other test runs on this machine
// have daemons of their own, told apart by their bus address).
std::optional<pid_t> own_keyring_daemon() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr) return std::nullopt;
  const std::string wanted = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus + '\0';
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<pid_t> found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_whole("/proc/" + pid + "/comm") != "gnome-keyring-d\n") continue;
    if (read_whole("/proc/" + pid + "/environ").find(wanted) == std::string::npos) continue;
    found = static_cast<pid_t>(std::stoi(pid));
    break;
  }
  ::closedir(proc);
  return found;
}

// Stops the process for as long as it lives.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Frozen() { ::kill(pid_, SIGCONT); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  pid_t pid_;
};

// The calls to the Secret Service on this test's session bus, as a bus monitor sees them: the
// bus routes them even while the keyring daemon is stopped.
class KeyringCalls {
 public:
  static Result<KeyringCalls> watch() {
    auto monitor = ChildProcess::start(
        {"/usr/bin/dbus-monitor", "--session", "type='method_call',path_namespace='/org/freedesktop/secrets'"},
        environment_with({}));
    if (!monitor) return fail(monitor.error());
    KeyringCalls calls(std::move(*monitor));
    // The monitor tells of its own name first; from then on it sees every call.
    if (!calls.await_line("NameAcquired", 10s)) return fail("the bus monitor did not start");
    return calls;
  }

  bool await_call(std::chrono::seconds limit) { return await_line("method call", limit); }

 private:
  explicit KeyringCalls(ChildProcess monitor) : monitor_(std::move(monitor)) {}

  bool await_line(std::string_view wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto line = monitor_.read_line(left);
      if (!line) return false;
      if (line->find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  ChildProcess monitor_;
};

TEST(FrozenKeyring, DisconnectKeepsTheMainThreadFree) {
  if (std::getenv("ORDALO_TEST_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "run by scripts/run-integration-tests";
  const auto daemon = own_keyring_daemon();
  ASSERT_TRUE(daemon) << "no keyring daemon on this test's session bus";
  std::string why;
  auto host = BrowserHost::start(why);
  ASSERT_TRUE(host) << why;

  auto calls = KeyringCalls::watch();
  ASSERT_TRUE(calls) << calls.error();

  std::future<std::string> disconnected;
  {
    Frozen frozen(*daemon);
    disconnected = std::async(std::launch::async, [&host] { return host->invoke("disconnect_connector"); });
    ASSERT_TRUE(calls->await_call(10s)) << "disconnect_connector never called the keyring";
    const auto asked = std::chrono::steady_clock::now();
    const std::string status = host->invoke("desktop_status");
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_NE(status.find("\"phase\""), std::string::npos) << status;
    EXPECT_LT(waited, 1s) << "the main thread waited for the keyring";
  }
  EXPECT_FALSE(disconnected.get().empty()) << "disconnect_connector never answered";
  const auto ended = host->close(15s);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

}  // namespace
}  // namespace ordalo::testing
