#pragma once

#include "framework/context.hpp"

namespace ordalo::app {

// The application context from the compiled-in configuration: identity, window `main`, the
// content-security policy, the update settings, and the given asset table, which must outlive it.
framework::AppContext generated_context(const framework::AssetTable& assets);

}  // namespace ordalo::app
