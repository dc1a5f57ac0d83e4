/*
 * Wires the desktop application into the framework builder and supplies update-check starters,
 * callables that take the App and are passed to setup_app. The product starter detaches
 * run_update_check onto the blocking pool with the services' stop signal. no_update_check reports
 * Current at once.
 */
#include "app/desktop_app.hpp"

#include "app/app_state.hpp"
#include "app/desktop_state.hpp"
#include "app/dispatcher.hpp"
#include "app/update_task.hpp"

namespace ordalo::app {

framework::Builder& configure_desktop_app(framework::Builder& builder, std::vector<std::string> args,
                                          Services& services, UpdateCheckStarter start_update_check) {
  return builder.updater()
      .manage<DesktopState>()
      .setup(setup_app(std::move(args), services, std::move(start_update_check)))
      .on_command([&services](framework::CommandCall& call) { return dispatch_command(call, services); });
}

UpdateCheckStarter product_update_check(Services& services) {
  return update_check_with(services, product_update_settings);
}

UpdateCheckStarter update_check_with(Services& services,
                                     std::function<UpdateCheckSettings(const framework::AppContext&)> settings_for) {
  return [&services, settings_for = std::move(settings_for)](framework::App& app) {
    auto settings = settings_for(app.context());
    // The stop signal is set after settings_for, so settings made by a caller always carry the
    // services' shutdown.
    settings.abandon = services.background_stop();
    services.runtime().detach(
        [app, settings = std::move(settings)] { run_update_check(settings, app.state<DesktopState>()); },
        Pool::Blocking);
  };
}

UpdateCheckStarter no_update_check() {
  return [](framework::App& app) { report_update_phase(app.state<DesktopState>(), UpdatePhase::Current); };
}

}  // namespace ordalo::app
