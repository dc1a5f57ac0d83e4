#include "app/run.hpp"

#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/command_line.hpp"
#include "app/desktop_app.hpp"
#include "app/gdt_ipc_smoke.hpp"
#include "app/services.hpp"
#include "app/startup_smoke.hpp"
#include "connector/connector_status.hpp"
#include "desktop/taskbar.hpp"
#include "ordalo_web_assets.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "t2med/gdt_launch.hpp"

namespace ordalo::app {

namespace {

constexpr int kExitWrongArguments = 2;
constexpr int kExitStartFailed = 101;

void write_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int check_saved_connection_mode() {
  Services services(platform::system_credential_store());
  std::promise<json::Value> reported;
  auto report = reported.get_future();
  // The credential store is reached off the main thread, as in the window; the main thread of
  // this console mode has nothing else to do than wait for the report.
  services.runtime().detach([&services, reported = std::move(reported)]() mutable {
    connector::check_saved_connection(services.store(), services.server_calls(),
                                      [reported = std::move(reported)](json::Value value) mutable {
                                        reported.set_value(std::move(value));
                                      });
  });
  json::Value value;
  try {
    value = report.get();
  } catch (const std::future_error&) {
    return 1;  // the check was dropped before it reported
  }
  write_line(stdout, json::write(value));
  const auto ok = value.find("ok");
  return ok != value.end() && ok->is_boolean() && ok->get<bool>() ? 0 : 1;
}

// Either variable alone makes every WebKit web context listen on a TCP port for remote
// inspectors and automation sessions. Only a start that a WebDriver drives keeps them; they
// go before any thread exists that could read the environment.
void forget_inspector_servers() {
  platform::remove_own_environment_variable("WEBKIT_INSPECTOR_SERVER");
  platform::remove_own_environment_variable("WEBKIT_INSPECTOR_HTTP_SERVER");
}

int normal_start(std::vector<std::string> args, const framework::AssetTable& assets,
                 framework::Automation automation, const Variant& variant) {
  // Built before and shut down after the event loop: a command still running when the window
  // closes finishes against live objects.
  Services services(platform::system_credential_store());
  framework::Builder builder;
  builder.single_instance([&services](framework::App& app, std::vector<std::string> later, std::string cwd) {
    on_second_instance(app, std::move(later), std::move(cwd), services);
  });
  configure_desktop_app(builder, std::move(args), services,
                        variant.update_check ? variant.update_check(services) : product_update_check(services));
  framework::AppContext context = create_app_context(assets);
  context.automation = automation;
  auto exit_code = builder.run(std::move(context));
  services.shutdown();
  if (!exit_code) {
    write_line(stderr, "Ordalo konnte nicht gestartet werden: " + exit_code.error());
    return kExitStartFailed;
  }
  return *exit_code;
}

}  // namespace

int run(int argc, char** argv, const Variant& variant) {
  platform::share_one_heap_across_threads();
  std::vector<std::string> args(argv, argv + argc);
  const bool automating =
      variant.automation == AutomationSupport::Present && args.size() > 1 && args[1] == kAutomationOption;
  if (automating) {
    args.erase(args.begin() + 1);
  } else {
    forget_inspector_servers();
  }
  const framework::AssetTable& assets = variant.assets != nullptr ? *variant.assets : web_assets();
  const framework::Automation automation = automating ? framework::Automation::WebDriver : framework::Automation::Off;

  auto launch = t2med::gdt_launch_from_args(args);
  if (!launch) {
    write_line(stderr, launch.error());
    return 1;
  }
  if (*launch == t2med::GdtLaunch::Relaunched) return 0;

  switch (console_mode(args)) {
    case StartMode::StartupSmoke:
      return run_startup_smoke(args[2]);
    case StartMode::RegisterDeepLink:
      write_line(stderr, "fhir_deep_link_disabled");
      return kExitWrongArguments;
    case StartMode::CheckSavedConnection:
      return check_saved_connection_mode();
    case StartMode::WrongArguments:
      return kExitWrongArguments;
    default:
      break;
  }

  desktop::set_app_user_model_id();

  switch (ipc_smoke_mode(args)) {
    case StartMode::GdtIpcSmoke:
      return run_gdt_ipc_smoke(args[2]);
    case StartMode::WrongArguments:
      return kExitWrongArguments;
    default:
      return normal_start(std::move(args), assets, automation, variant);
  }
}

}  // namespace ordalo::app
