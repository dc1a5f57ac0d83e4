/*
 * Glue between the framework's app and the services: bringing a window forward, and routing GDT
 * import arguments from this start and from later starts. The setup hook records the version,
 * warms the credential store, hands the arguments over and starts the update check, in that order.
 */
#include "app/app_state.hpp"

#include "app/desktop_state.hpp"

namespace ordalo::app {

WindowForward bring_window_forward(const framework::Window& window) {
  // Each result is stored first so all three requests are always made, whereas && across the calls
  // themselves would stop at the first failure.
  const bool restored = window.unminimize().has_value();
  const bool shown = window.show().has_value();
  const bool focus_requested = window.focus().has_value();
  auto focused = window.is_focused();
  // A failed focus query counts as not focused.
  return {restored && shown && focus_requested, focused.value_or(false)};
}

void handle_gdt_import_args(framework::App& app, const std::vector<std::string>& args, Services& services) {
  // The workers announce from their own threads; the window moves on the main thread.
  services.gdt().handle_gdt_import_args(args, [app](std::uint64_t generation) {
    app.emit("norvi-gdt", json::Value(generation));
    app.post([app] {
      if (auto window = app.window("main")) bring_window_forward(*window);
    });
  });
}

void on_second_instance(framework::App& app, std::vector<std::string> args, std::string, Services& services) {
  handle_gdt_import_args(app, args, services);
  if (auto window = app.window("main")) bring_window_forward(*window);
}

framework::SetupHook setup_app(std::vector<std::string> args, Services& services,
                              UpdateCheckStarter start_update_check) {
  return [args = std::move(args), &services,
          start_update_check = std::move(start_update_check)](framework::App& app) -> Result<void> {
    app.state<DesktopState>().set_version(app.context().version);
    services.warm_up_credential_store();
    handle_gdt_import_args(app, args, services);
    start_update_check(app);
    return {};
  };
}

}  // namespace ordalo::app
