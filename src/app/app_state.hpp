#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace ordalo::app {

struct WindowForward {
  bool delivered = false;  // restore, show and focus were all accepted
  bool focused = false;    // the window answered that it has the input focus
};

// Restores, shows and focuses the window, one request after the other, each made even when an
// earlier one failed.
WindowForward bring_window_forward(const framework::Window& window);

// The single-instance callback of the normal start: a later start's arguments arrive here.
void on_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd);

// Starts this start's update check in the background; the setup hook calls it once.
using UpdateCheckStarter = std::function<void(framework::App&)>;

// The setup hook of the normal start; it owns the start's own argument list.
framework::SetupHook setup_app(std::vector<std::string> args, UpdateCheckStarter start_update_check);

}  // namespace ordalo::app
