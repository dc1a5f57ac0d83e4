/*
 * Checks how the argument list chooses a start mode. The list includes the program name as its
 * first element. `console_mode` decides the console modes and leaves the GDT arguments as Normal,
 * and `ipc_smoke_mode` decides the IPC smoke mode alone.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace ordalo::app {
namespace {

// A nonce must be exactly 64 hexadecimal characters of either case. The table shows 63, 65 and a
// non-hex `g` being refused.
const std::string kNonce(64, 'a');

// Flags are matched case-sensitively, so `--STARTUP-SMOKE` is not a flag and gives Normal.
// `--register-deep-link` ignores any trailing arguments, while `--check-saved-connection` and
// `--startup-smoke` refuse any extra argument.
TEST(CommandLine, ConsoleModeTable) {
  struct Case {
    std::vector<std::string> args;
    StartMode mode;
  };
  const Case cases[] = {
      {{"norvi"}, StartMode::Normal},
      {{"norvi", "--startup-smoke", kNonce}, StartMode::StartupSmoke},
      {{"norvi", "--startup-smoke", std::string(64, 'F')}, StartMode::StartupSmoke},
      {{"norvi", "--startup-smoke", "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123"},
       StartMode::StartupSmoke},
      {{"norvi", "--startup-smoke"}, StartMode::WrongArguments},
      {{"norvi", "--startup-smoke", std::string(63, 'a')}, StartMode::WrongArguments},
      {{"norvi", "--startup-smoke", std::string(65, 'a')}, StartMode::WrongArguments},
      {{"norvi", "--startup-smoke", std::string(63, 'a') + "g"}, StartMode::WrongArguments},
      {{"norvi", "--startup-smoke", kNonce, "x"}, StartMode::WrongArguments},
      {{"norvi", "--STARTUP-SMOKE", kNonce}, StartMode::Normal},
      {{"norvi", "--register-deep-link"}, StartMode::RegisterDeepLink},
      {{"norvi", "--register-deep-link", "a", "b"}, StartMode::RegisterDeepLink},
      {{"norvi", "--check-saved-connection"}, StartMode::CheckSavedConnection},
      {{"norvi", "--check-saved-connection", "x"}, StartMode::WrongArguments},
      {{"norvi", "--gdt-import", "C:\\GDT\\norvi.gdt"}, StartMode::Normal},
      {{"norvi", "--gdt-ipc-smoke", kNonce, "first"}, StartMode::Normal},
  };
  for (const auto& c : cases) {
    // Traces the flag and the argument count, since several cases share a flag.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " (" + std::to_string(c.args.size()) + ")" : "none");
    EXPECT_EQ(console_mode(c.args), c.mode);
  }
}

// The smoke mode needs the flag, a valid nonce and a role of exactly `first` or `second`, in lower
// case, and nothing after it. Without the flag the result is Normal, not WrongArguments.
TEST(CommandLine, IpcSmokeModeTable) {
  struct Case {
    std::vector<std::string> args;
    StartMode mode;
  };
  const Case cases[] = {
      {{"norvi", "--gdt-ipc-smoke", kNonce, "first"}, StartMode::GdtIpcSmoke},
      {{"norvi", "--gdt-ipc-smoke", kNonce, "second"}, StartMode::GdtIpcSmoke},
      {{"norvi", "--gdt-ipc-smoke", kNonce, "third"}, StartMode::WrongArguments},
      {{"norvi", "--gdt-ipc-smoke", kNonce, "First"}, StartMode::WrongArguments},
      {{"norvi", "--gdt-ipc-smoke", kNonce}, StartMode::WrongArguments},
      {{"norvi", "--gdt-ipc-smoke", "xyz", "first"}, StartMode::WrongArguments},
      {{"norvi", "--gdt-ipc-smoke", kNonce, "first", "more"}, StartMode::WrongArguments},
      {{"norvi"}, StartMode::Normal},
      {{"norvi", "--gdt-import", "C:\\GDT\\norvi.gdt"}, StartMode::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 3 ? c.args[3] : "short");
    EXPECT_EQ(ipc_smoke_mode(c.args), c.mode);
  }
}

}  // namespace
}  // namespace ordalo::app
