#include "app/app_state.hpp"

#include "app/desktop_state.hpp"

namespace ordalo::app {

WindowForward bring_window_forward(const framework::Window& window) {
  const bool restored = window.unminimize().has_value();
  const bool shown = window.show().has_value();
  const bool focus_requested = window.focus().has_value();
  auto focused = window.is_focused();
  return {restored && shown && focus_requested, focused.value_or(false)};
}

void on_second_instance(framework::App& app, std::vector<std::string>, std::string) {
  if (auto window = app.window("main")) bring_window_forward(*window);
}

framework::SetupHook setup_app(std::vector<std::string>, UpdateCheckStarter start_update_check) {
  return [start_update_check = std::move(start_update_check)](framework::App& app) -> Result<void> {
    app.state<DesktopState>().set_version(app.context().version);
    start_update_check(app);
    return {};
  };
}

}  // namespace ordalo::app
