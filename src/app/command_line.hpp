#pragma once

#include <string>
#include <vector>

namespace ordalo::app {

// What a start with this argument list is, after the GDT launch mode has had its turn.
enum class StartMode {
  StartupSmoke,          // --startup-smoke NONCE
  RegisterDeepLink,      // --register-deep-link ...
  CheckSavedConnection,  // --check-saved-connection
  GdtIpcSmoke,           // --gdt-ipc-smoke NONCE first|second
  WrongArguments,        // one of the modes above with arguments it does not take
  Normal,                // everything else, --gdt-import with its path included
};

// The modes tested before the application user model id is set, in their fixed order.
StartMode console_mode(const std::vector<std::string>& args);

// The mode tested after the application user model id is set.
StartMode ipc_smoke_mode(const std::vector<std::string>& args);

// 64 hexadecimal digits in either letter case.
bool is_smoke_nonce(const std::string& text);

}  // namespace ordalo::app
