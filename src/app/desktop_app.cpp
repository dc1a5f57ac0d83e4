#include "app/desktop_app.hpp"

#include "app/app_state.hpp"
#include "app/desktop_state.hpp"
#include "app/dispatcher.hpp"

namespace ordalo::app {

framework::Builder& configure_desktop_app(framework::Builder& builder, std::vector<std::string> args,
                                          Services& services) {
  return builder.updater()
      .manage<DesktopState>()
      .setup(setup_app(std::move(args), services))
      .on_command([&services](framework::CommandCall& call) { return dispatch_command(call, services); });
}

}  // namespace ordalo::app
