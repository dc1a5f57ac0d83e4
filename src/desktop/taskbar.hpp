#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace ordalo::desktop {

// Names the process for the desktop: program name and window class `de.norvi.client`, which
// the taskbar and window manager use to group its windows. Failure is not reported.
void set_app_user_model_id();

inline constexpr std::string_view kTaskbarMarkerName = "taskbar-hint-v1.seen";

// A started request to the taskbar, awaited off the main thread: whether the application is
// pinned, or nothing when the system gave no answer.
using PinOperation = std::function<std::optional<bool>()>;

struct PinStateQuery {
  PinOperation pinned;
  bool can_request = false;  // pinning allowed and window `main` in the foreground
};

// The system's taskbar. Both calls run on the main thread and get the label of the window the
// request is for; nothing means the system refused or has no taskbar that takes pins.
class TaskbarBackend {
 public:
  virtual ~TaskbarBackend() = default;
  virtual std::optional<PinStateQuery> query_pin_state(const std::string& window) = 0;
  virtual std::optional<PinOperation> request_pin(const std::string& window) = 0;
};

// The Linux desktops: none offers an interface through which a program may ask to be pinned.
class NoPinnableTaskbar final : public TaskbarBackend {
 public:
  std::optional<PinStateQuery> query_pin_state(const std::string&) override { return std::nullopt; }
  std::optional<PinOperation> request_pin(const std::string&) override { return std::nullopt; }
};

// Runs the work on the main thread later; false when it refused (the event loop has ended). Work
// it refuses or drops is destroyed unrun.
using MainThreadRunner = std::function<bool(std::move_only_function<void()>)>;

// The three taskbar commands with the pin request that may run only once at a time.
class Taskbar {
 public:
  // `data_folder` finds the per-user data folder that holds the marker file.
  explicit Taskbar(std::unique_ptr<TaskbarBackend> backend = std::make_unique<NoPinnableTaskbar>(),
                   std::function<Result<std::filesystem::path>()> data_folder = {});

  // {pinned, canRequest, dismissed}, or taskbar_window_unavailable /
  // taskbar_preferences_unavailable. Writes nothing.
  Result<json::Record> status(const std::string& window, const MainThreadRunner& main_thread);
  // Writes the marker, then asks the system to pin; taskbar_request_pending while another pin
  // request is open.
  Result<json::Record> pin(const std::string& window, const MainThreadRunner& main_thread);
  // Writes the marker.
  Result<json::Record> dismiss(const std::string& window);

  bool request_in_flight() const { return request_in_flight_.load() != 0; }

 private:
  Result<std::filesystem::path> marker_path() const;

  std::unique_ptr<TaskbarBackend> backend_;
  std::function<Result<std::filesystem::path>()> data_folder_;
  std::atomic<std::uint8_t> request_in_flight_{0};
};

// true when the marker exists, or taskbar_preferences_unavailable when that cannot be told.
Result<bool> taskbar_hint_dismissed(const std::filesystem::path& marker);
// Creates the marker ("1\n", flushed to the disk) unless it exists already; an existing marker
// stays as it is.
Result<void> write_taskbar_hint_marker(const std::filesystem::path& marker);

}  // namespace ordalo::desktop
