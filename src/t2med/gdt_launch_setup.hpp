#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "session/session_state.hpp"
#include "t2med/chart_services.hpp"
#include "t2med/gdt_import.hpp"

// Registers this program's executable with the practice server as the program T2med starts for
// GDT hand-overs on the station of the current T2med login.
namespace ordalo::t2med {

struct GdtLaunchSetupServices {
  session::SessionState& session;
  GdtImports& gdt;
  // The running executable's path as the system reports it for this process.
  std::function<Result<std::filesystem::path>()> own_executable;
  // One request to the practice server through the request proxy (POST with `data` as body).
  std::function<void(std::string path, json::Record data, ChartAnswer answer)> send;
};

// Body of the desktop command `configure_gdt_launch`: the server's answer once it confirms the
// set-up (`launchConfigured` true) for the login that asked, or a failure text.
void configure_gdt_launch(const GdtLaunchSetupServices& services, ChartAnswer answer);

}  // namespace ordalo::t2med
