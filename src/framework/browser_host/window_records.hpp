#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/context.hpp"
#include "framework/window.hpp"

namespace ordalo::framework::browser_host {

// The browser host's windows: for each one the state a window manager would keep after the
// requests made so far, and the requests themselves in order. Changed on the main thread and
// read by the HTTP threads, so every member function takes the lock.
class WindowRecords {
 public:
  // A window shown at creation takes the focus, as a window manager gives it to a new window.
  void add(const WindowConfig& config);
  bool contains(std::string_view label) const;
  // Records the request, then carries it out; a refused request (a negative size) changes
  // nothing and fails with the text the GTK backend gives.
  Result<void> apply(std::string_view label, const WindowRequest& request);
  Result<WindowStatus> status(std::string_view label) const;
  // Every window in order of creation: label, url, title, size, minSize, visible, minimized,
  // focused and requests.
  json::Record to_json() const;

 private:
  struct Record {
    std::string label;
    std::string url;
    std::string title;
    WindowSize size;
    std::optional<WindowSize> min_size;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    json::Record requests = json::Record::array();
  };

  void take_focus(Record& window);

  mutable std::mutex mutex_;
  std::vector<Record> windows_;
};

}  // namespace ordalo::framework::browser_host
