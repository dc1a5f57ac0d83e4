#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "framework/context.hpp"

namespace ordalo::framework {

namespace detail {
class Core;
}

// Window requests as data, so that a backend can carry them out or record them.
namespace request {
struct SetMinSize {
  WindowSize size;
};
struct SetSize {
  WindowSize size;  // inner size in logical pixels
};
struct SetTitle {
  std::string title;
};
struct Show {};
struct Unminimize {};
struct Focus {};
struct Minimize {};
}  // namespace request

using WindowRequest = std::variant<request::SetMinSize, request::SetSize, request::SetTitle, request::Show,
                                   request::Unminimize, request::Focus, request::Minimize>;

// What a window answers about itself at one moment.
struct WindowStatus {
  bool visible = false;
  bool minimized = false;
  bool focused = false;      // holds the input focus (the active window)
  WindowSize inner_size;     // logical pixels
  std::string title;
};

// Settings of a window's web view that are not part of the configuration entry.
struct WebViewOptions {
  // The web view's data folder (storage, caches). Empty: a folder under the application
  // identifier in the user's data and cache folders.
  std::optional<std::filesystem::path> data_folder;
};

enum class PageLoadPhase { Started, Finished };

struct PageLoadEvent {
  std::string url;
  PageLoadPhase phase = PageLoadPhase::Started;
};

// A handle to one window and its web view, found by label. Cheap to copy. Every operation runs
// on the main thread only (elsewhere it fails without effect: post to the main thread instead)
// and fails once the window is gone.
class Window {
 public:
  const std::string& label() const { return label_; }

  Result<void> set_min_size(WindowSize size) const;
  Result<void> set_size(WindowSize size) const;
  Result<void> set_title(std::string title) const;
  Result<void> show() const;
  Result<void> unminimize() const;
  Result<void> focus() const;
  Result<void> minimize() const;

  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_focused() const;
  Result<WindowSize> inner_size() const;
  Result<std::string> title() const;

  // Starts evaluating the script in the page's top frame; its outcome is not reported.
  Result<void> evaluate(std::string_view script) const;

 private:
  friend class detail::Core;
  Window(std::shared_ptr<detail::Core> core, std::string label);

  Result<void> make_request(WindowRequest request) const;
  Result<WindowStatus> status() const;

  std::shared_ptr<detail::Core> core_;
  std::string label_;
};

}  // namespace ordalo::framework
