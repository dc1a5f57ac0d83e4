#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/window.hpp"

namespace ordalo::framework {

// The files an open-file dialog offers: a name shown to the user and a shell-style name pattern.
struct FileFilter {
  std::string name;
  std::string pattern;
};

// The user's pick in an open-file dialog: the chosen file, nullopt when the user cancelled, or a
// description of why no dialog could be shown.
using FileChoice = Result<std::optional<std::filesystem::path>>;
using FileChosen = std::move_only_function<void(FileChoice)>;

// A save-file dialog: its title, the files it offers and the name it proposes. It always asks
// before the user picks a file that exists.
struct SaveFileDialog {
  std::string title;
  FileFilter filter;
  std::string file_name;
};

// What a backend reports to the framework. Every call comes on the main thread.
class BackendHost {
 public:
  // Hands one answer to the page; callable on the main thread only, at most once.
  using Delivery = std::move_only_function<void(Result<Answer>)>;

  // Runs the tasks posted to the main thread; the backend calls it from its event loop after
  // Backend::wake.
  virtual void run_posted_tasks() = 0;
  // The top frame of a window's page called a command.
  virtual void command(std::string_view window, std::string name, json::Record args, Delivery deliver) = 0;
  virtual void page_load(std::string_view window, const PageLoadEvent& event) = 0;
  // The user (or the system) closed the window; it is gone.
  virtual void window_closed(std::string_view window) = 0;

 protected:
  ~BackendHost() = default;
};

// A desktop toolkit with web views: the product's GTK + WebKitGTK one, or a test one that
// serves pages to a browser and records window requests. The framework drives it from the
// main thread; only `wake` is called from other threads.
class Backend {
 public:
  virtual ~Backend() = default;

  // Opens the toolkit. Fails with a description when it cannot start (no display, for example).
  virtual Result<void> start(const AppContext& context, BackendHost& host) = 0;
  // One pass of the event loop: waits until something happens and handles what is pending.
  virtual void iterate() = 0;
  // Any thread: makes the loop call BackendHost::run_posted_tasks soon, waking a waiting pass.
  virtual void wake() = 0;

  virtual Result<void> create_window(const WindowConfig& config, const WebViewOptions& options) = 0;
  virtual Result<void> request(std::string_view window, const WindowRequest& request) = 0;
  virtual Result<WindowStatus> status(std::string_view window) = 0;
  virtual Result<void> evaluate(std::string_view window, std::string_view script) = 0;
  // A native-to-page event for the listeners of every window's page.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Shows an open-file dialog over the window and returns at once; `done` gets the pick on the
  // main thread when the user closes the dialog. When the backend stops first, `done` is
  // destroyed uncalled. A backend without dialogs says that none can be shown.
  virtual void choose_open_file(std::string_view /*window*/, const FileFilter& /*filter*/, FileChosen done) {
    done(fail("this desktop backend shows no file dialogs"));
  }
  // The same for a save-file dialog; the pick is where the user wants the file written.
  virtual void choose_save_file(std::string_view /*window*/, const SaveFileDialog& /*dialog*/, FileChosen done) {
    done(fail("this desktop backend shows no file dialogs"));
  }

  // Closes every window and releases the toolkit; the host hears nothing more from it.
  virtual void stop() = 0;
};

// The product's backend. Defined by the GTK backend library, so only programs that link it
// (through the default argument of Builder::run) depend on it.
std::unique_ptr<Backend> make_backend();

}  // namespace ordalo::framework
