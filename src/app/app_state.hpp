#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "framework/app.hpp"

namespace ordalo::app {

struct WindowForward {
  bool delivered = false;  // restore, show and focus were all accepted
  bool focused = false;    // the window answered that it has the input focus
};

// Restores, shows and focuses the window, one request after the other, each made even when an
// earlier one failed.
WindowForward bring_window_forward(const framework::Window& window);

// Hands a start's argument list to the GDT hand-over: a "--gdt-import" start opens a new import,
// announced to the pages with the event "norvi-gdt" and by bringing window `main` forward.
void handle_gdt_import_args(framework::App& app, const std::vector<std::string>& args, Services& services);

// The single-instance callback of the normal start: a later start's arguments arrive here.
void on_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd, Services& services);

// Starts this start's update check in the background; the setup hook calls it once.
using UpdateCheckStarter = std::function<void(framework::App&)>;

// The setup hook of the normal start; it owns the start's own argument list.
framework::SetupHook setup_app(std::vector<std::string> args, Services& services,
                              UpdateCheckStarter start_update_check);

}  // namespace ordalo::app
