#pragma once

#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/services.hpp"
#include "app/update_task.hpp"
#include "framework/app.hpp"

namespace ordalo::app {

// Fills the builder with the desktop application of the normal start: the update facility,
// the managed DesktopState, the setup hook (which owns the start's argument list) and the
// command dispatcher. The single-instance facility is left to the caller: the product adds it,
// while the page-test host must not hand its start over to a running client. The commands reach
// `services`, which must outlive the builder's run and be shut down after it.
// The setup hook starts the update check through `start_update_check`.
framework::Builder& configure_desktop_app(framework::Builder& builder, std::vector<std::string> args,
                                          Services& services, UpdateCheckStarter start_update_check);

// The product's update check: one pass against the built-in origins, on the runtime's pool for
// blocking work (its requests may take minutes, which no task worker should be held for); it
// gives up when the services shut down.
UpdateCheckStarter product_update_check(Services& services);

// The same pass with the settings `settings_for` makes from the application context.
UpdateCheckStarter update_check_with(Services& services,
                                     std::function<UpdateCheckSettings(const framework::AppContext&)> settings_for);

// For the test and benchmark hosts, which must never update themselves: no request is made and
// the update status says at once that no newer release is offered.
UpdateCheckStarter no_update_check();

}  // namespace ordalo::app
