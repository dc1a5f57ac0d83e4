#pragma once

#include <string>
#include <vector>

#include "app/services.hpp"
#include "framework/app.hpp"

namespace ordalo::app {

// Fills the builder with the desktop application of the normal start: the update facility,
// the managed DesktopState, the setup hook (which owns the start's argument list) and the
// command dispatcher. The single-instance facility is left to the caller: the product adds it,
// while the page-test host must not hand its start over to a running client. The commands reach
// `services`, which must outlive the builder's run and be shut down after it.
framework::Builder& configure_desktop_app(framework::Builder& builder, std::vector<std::string> args,
                                          Services& services);

}  // namespace ordalo::app
