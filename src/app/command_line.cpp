/*
 * Sorts a start's arguments into a StartMode by looking only at the first option after the program
 * name. Each smoke mode needs an exact argument count and a nonce of 64 hexadecimal digits, or it
 * becomes WrongArguments.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <cctype>

namespace ordalo::app {

bool is_smoke_nonce(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

StartMode console_mode(const std::vector<std::string>& args) {
  // Only the program name, or nothing at all, means a normal start.
  if (args.size() < 2) return StartMode::Normal;
  const std::string& option = args[1];
  if (option == "--startup-smoke") {
    return args.size() == 3 && is_smoke_nonce(args[2]) ? StartMode::StartupSmoke : StartMode::WrongArguments;
  }
  // No count is checked here, so any further arguments are accepted.
  if (option == "--register-deep-link") return StartMode::RegisterDeepLink;
  if (option == "--check-saved-connection") {
    return args.size() == 2 ? StartMode::CheckSavedConnection : StartMode::WrongArguments;
  }
  // Unknown options, --gdt-ipc-smoke among them, fall through as Normal, leaving that option to
  // ipc_smoke_mode.
  return StartMode::Normal;
}

StartMode ipc_smoke_mode(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "--gdt-ipc-smoke") return StartMode::Normal;
  const bool valid =
      args.size() == 4 && is_smoke_nonce(args[2]) && (args[3] == "first" || args[3] == "second");
  return valid ? StartMode::GdtIpcSmoke : StartMode::WrongArguments;
}

}  // namespace ordalo::app
