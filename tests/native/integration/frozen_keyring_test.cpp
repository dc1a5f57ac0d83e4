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
#include <thread>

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

TEST(FrozenKeyring, DisconnectKeepsTheMainThreadFree) {
  if (std::getenv("ORDALO_TEST_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "run by scripts/run-integration-tests";
  const auto daemon = own_keyring_daemon();
  ASSERT_TRUE(daemon) << "no keyring daemon on this test's session bus";
  std::string why;
  auto host = BrowserHost::start(why);
  ASSERT_TRUE(host) << why;

  std::future<std::string> disconnected;
  {
    Frozen frozen(*daemon);
    disconnected = std::async(std::launch::async, [&host] { return host->invoke("disconnect_connector"); });
    // Long enough for the command to reach the keyring and wait for it.
    std::this_thread::sleep_for(300ms);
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
