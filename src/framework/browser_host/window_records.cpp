/*
 * Keeps, for each window label, the state a window manager would hold and a JSON log of the
 * requests made to it. apply logs the request first, then changes the matching record through a
 * visitor over the request variant. take_focus keeps at most one focused window by clearing every
 * record before setting one. status and to_json read the same records under the shared mutex.
 */
#include "framework/browser_host/window_records.hpp"

#include <algorithm>
#include <variant>

namespace ordalo::framework::browser_host {

namespace {

// Merges the lambdas into one callable, so std::visit picks the overload for the active
// alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

json::Record size_json(WindowSize size) { return json::Record{{"width", size.width}, {"height", size.height}}; }

// A request as the tests read it: its kind and its values.
json::Record request_json(const WindowRequest& request) {
  // Each alternative gets a kind tag; sizes are flattened into width and height here, unlike
  // size_json's nested form.
  return std::visit(
      Overloaded{
          [](const request::SetMinSize& r) {
            return json::Record{{"kind", "set_min_size"}, {"width", r.size.width}, {"height", r.size.height}};
          },
          [](const request::SetSize& r) {
            return json::Record{{"kind", "set_size"}, {"width", r.size.width}, {"height", r.size.height}};
          },
          [](const request::SetTitle& r) { return json::Record{{"kind", "set_title"}, {"title", r.title}}; },
          [](const request::Show&) { return json::Record{{"kind", "show"}}; },
          [](const request::Unminimize&) { return json::Record{{"kind", "unminimize"}}; },
          [](const request::Focus&) { return json::Record{{"kind", "focus"}}; },
          [](const request::Minimize&) { return json::Record{{"kind", "minimize"}}; },
      },
      request);
}

// The record labelled `label` in `windows`, const or not; null when there is none.
template <class Windows>
auto* find_record(Windows& windows, std::string_view label) {
  // Linear search by label; with duplicate labels the first record added wins, since add does not
  // check for them.
  const auto it = std::ranges::find_if(windows, [&](const auto& window) { return window.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

Result<void> window_not_found(std::string_view label) { return fail("window " + std::string(label) + " not found"); }

}  // namespace

void WindowRecords::add(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // The reference into windows_ is used only before the next insertion, since emplace_back may
  // reallocate the vector.
  Record& window = windows_.emplace_back(Record{
      .label = config.label,
      .url = config.url,
      .title = config.title,
      .size = config.size,
      .min_size = config.min_size,
      .visible = config.visible,
  });
  if (window.visible) {
    take_focus(window);
  }
}

bool WindowRecords::contains(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find_record(windows_, label) != nullptr;
}

Result<void> WindowRecords::apply(std::string_view label, const WindowRequest& request) {
  std::lock_guard lock(mutex_);
  Record* window = find_record(windows_, label);
  if (window == nullptr) {
    return window_not_found(label);
  }
  // Logged before validation, so a refused request such as a negative size still appears in
  // requests.
  window->requests.push_back(request_json(request));
  return std::visit(
      Overloaded{
          [&](const request::SetMinSize& r) -> Result<void> {
            // Zero is accepted as a minimum, e.g. {0, 0}, while a window size below needs both
            // sides above zero.
            if (r.size.width < 0 || r.size.height < 0) {
              return fail("a minimum size cannot be negative");
            }
            window->min_size = r.size;
            return {};
          },
          [&](const request::SetSize& r) -> Result<void> {
            if (r.size.width <= 0 || r.size.height <= 0) {
              return fail("a window size must be positive");
            }
            window->size = r.size;
            return {};
          },
          [&](const request::SetTitle& r) -> Result<void> {
            window->title = r.title;
            return {};
          },
          [&](const request::Show&) -> Result<void> {
            window->visible = true;
            return {};
          },
          [&](const request::Unminimize&) -> Result<void> {
            window->minimized = false;
            return {};
          },
          // Presenting a window shows it, restores it and activates it, as gtk_window_present does.
          [&](const request::Focus&) -> Result<void> {
            window->visible = true;
            window->minimized = false;
            take_focus(*window);
            return {};
          },
          [&](const request::Minimize&) -> Result<void> {
            // Minimizing drops focus without handing it to another window, so afterwards no window
            // may be focused.
            window->minimized = true;
            window->focused = false;
            return {};
          },
      },
      request);
}

Result<WindowStatus> WindowRecords::status(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* window = find_record(windows_, label);
  if (window == nullptr) {
    // The Result<void> error is unwrapped and wrapped again, since this failure must carry
    // WindowStatus as its value type.
    return fail(window_not_found(label).error());
  }
  return WindowStatus{
      .visible = window->visible,
      .minimized = window->minimized,
      .focused = window->focused,
      .inner_size = window->size,
      .title = window->title,
  };
}

json::Record WindowRecords::to_json() const {
  std::lock_guard lock(mutex_);
  json::Record list = json::Record::array();
  for (const Record& window : windows_) {
    // minSize is null until a minimum comes from the config or a set_min_size request.
    list.push_back(json::Record{
        {"label", window.label},
        {"url", window.url},
        {"title", window.title},
        {"size", size_json(window.size)},
        {"minSize", window.min_size ? size_json(*window.min_size) : json::Record(nullptr)},
        {"visible", window.visible},
        {"minimized", window.minimized},
        {"focused", window.focused},
        {"requests", window.requests},
    });
  }
  return list;
}

// Only one window holds the input focus at a time.
void WindowRecords::take_focus(Record& window) {
  // Clearing every record, the target included, before setting it keeps the one-focus rule even
  // when the target already held focus.
  for (Record& other : windows_) {
    other.focused = false;
  }
  window.focused = true;
}

}  // namespace ordalo::framework::browser_host
