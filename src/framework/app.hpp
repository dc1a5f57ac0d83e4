#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/backend.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/events.hpp"
#include "framework/window.hpp"

namespace ordalo::framework {

// A handle to the running application. Cheap to copy and usable from any thread for `post`,
// `emit`, `exit`, `state` and `context`; window operations belong to the main thread.
class App {
 public:
  const AppContext& context() const;
  // The update facility's settings, or nothing when the builder did not register it.
  const UpdaterConfig* updater() const;

  // A managed value handed to the builder. Asking for a type that was never handed over is a
  // bug and throws std::logic_error.
  template <class T>
  T& state() const {
    return *static_cast<T*>(managed(std::type_index(typeid(T))));
  }

  // The window with this label, if it exists.
  std::optional<Window> window(std::string_view label) const;
  // Creates a window with its web view from a configuration entry. Main thread only.
  Result<Window> create_window(const WindowConfig& config, const WebViewOptions& options = {}) const;

  // Runs the task on the main thread in a later pass of the event loop, also when called there.
  // False when the loop has ended; the task is then destroyed unrun.
  bool post(std::move_only_function<void()> task) const;
  // Sends a native-to-page event to the listeners of every window's page. False when the loop
  // has ended.
  bool emit(std::string_view event, json::Value payload) const;
  // Shows an open-file dialog over the window, offering the files of the filter, and returns at
  // once; the dialog itself is shown from the main thread. `done` gets the pick there when the
  // user closes the dialog. When the loop ends first, `done` is destroyed uncalled.
  void choose_open_file(std::string window, FileFilter filter, FileChosen done) const;
  // The same for a save-file dialog.
  void choose_save_file(std::string window, SaveFileDialog dialog, FileChosen done) const;
  // Asks the event loop to stop; `run` then returns this code. The first request wins; requests
  // after the loop has ended are ignored.
  void exit(int code) const;

 private:
  friend class detail::Core;
  explicit App(std::shared_ptr<detail::Core> core);
  void* managed(std::type_index type) const;

  std::shared_ptr<detail::Core> core_;
};

// One command call from a page, as the command handler receives it.
struct CommandCall {
  std::string name;
  json::Record args;    // what the page passed (normally an object)
  std::string window;  // label of the calling window
  App app;
  Reply reply;
};

// Called on the main thread with the argument list (element 0 the program) and working folder
// of a later start of the program.
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;
// Runs once on the main thread, after the configured windows exist and before the loop starts.
using SetupHook = std::move_only_function<Result<void>(App&)>;
// Returns true when it took the call (and answers it now or later through `call.reply`, which
// it may move away); false leaves the call untouched and the framework rejects it with
// "Command {} not found".
using CommandHandler = std::function<bool(CommandCall& call)>;
using PageLoadHook = std::function<void(Window&, const PageLoadEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// Assembles and runs the application.
class Builder {
 public:
  // Keeps one running instance per application identifier: a later start hands its argument
  // list and working folder to the running instance, which calls `callback`, and its `run`
  // returns 0 without opening a window.
  Builder& single_instance(SecondInstanceCallback callback);
  // Registers the self-update facility with the settings of the context.
  Builder& updater();
  // Hands the application one value of type T, built from the arguments, reachable through
  // App::state<T>() for the life of the application.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    managed_[std::type_index(typeid(T))] = std::make_shared<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_command(CommandHandler handler);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_run_event(RunEventHandler handler);

  // Starts the application and runs its event loop on this thread, which becomes the main
  // thread, until an exit is requested or the last window closes. The result is the exit code,
  // or a description of why the application could not start. Uses up the builder.
  Result<int> run(AppContext context, std::unique_ptr<Backend> backend = make_backend());

 private:
  friend class detail::Core;

  std::optional<SecondInstanceCallback> second_instance_;
  bool updater_ = false;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  SetupHook setup_;
  CommandHandler command_handler_;
  PageLoadHook page_load_hook_;
  RunEventHandler run_event_handler_;
};

}  // namespace ordalo::framework
