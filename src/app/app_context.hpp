#pragma once

#include "framework/context.hpp"

namespace ordalo::app {

// Builds the application context from the compiled-in configuration and the embedded front end
// on a thread with an 8 MiB stack. Ends the process with exit code 101 when that thread cannot
// start or ends abnormally.
framework::AppContext create_app_context(const framework::AssetTable& assets);

}  // namespace ordalo::app
