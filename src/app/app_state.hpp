#pragma once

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

// The setup hook of the normal start; it owns the start's own argument list.
framework::SetupHook setup_app(std::vector<std::string> args);

}  // namespace ordalo::app
