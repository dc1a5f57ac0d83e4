/*
 * Answers page requests about pinning the main window to the taskbar: status, pin and dismiss.
 * Each checks that the window is "main". A marker file in the user data folder records that the
 * pin hint was dealt with. Backend calls run on the main thread through the given runner, and the
 * calling thread waits for their answer. Each reply is a record with the fields pinned, canRequest
 * and dismissed. pin allows only one request at a time, using an atomic flag.
 */
#include "desktop/taskbar.hpp"

#include <future>
#include <system_error>

#include "platform/new_file.hpp"
#include "platform/program_name.hpp"
#include "platform/user_folders.hpp"

namespace ordalo::desktop {

namespace {

// Error texts handed back to the page.
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kWindowUnavailable = "taskbar_window_unavailable";
constexpr std::string_view kRequestPending = "taskbar_request_pending";
constexpr std::string_view kPreferencesUnavailable = "taskbar_preferences_unavailable";

// An unknown pinned state is written as JSON null.
json::Record taskbar_status(std::optional<bool> pinned, bool can_request, bool dismissed) {
  json::Record status;
  status["pinned"] = pinned ? json::Record(*pinned) : json::Record(nullptr);
  status["canRequest"] = can_request;
  status["dismissed"] = dismissed;
  return status;
}

// Runs `work` on the main thread and waits for its answer; nothing when the main thread refused
// the work or dropped it unanswered.
template <class T>
std::optional<T> on_main_thread(const MainThreadRunner& main_thread, std::move_only_function<T()> work) {
  // The promise moves into the work. If the runner destroys the work without running it, the
  // promise breaks, get throws future_error, and the caller sees nothing. Otherwise the calling
  // thread blocks until the main thread answers.
  std::promise<T> answer;
  auto arrived = answer.get_future();
  const bool accepted = main_thread([work = std::move(work), answer = std::move(answer)]() mutable {
    answer.set_value(work());
  });
  if (!accepted) return std::nullopt;
  try {
    return arrived.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Sets the in-flight flag back to 0 on every way out of a pin request.
class InFlight {
 public:
  // Holds a reference to the flag, so it must not outlive it. pin keeps it on its own stack.
  explicit InFlight(std::atomic<std::uint8_t>& flag) : flag_(flag) {}
  // Runs on every return from pin, error returns included.
  ~InFlight() { flag_.store(0); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::atomic<std::uint8_t>& flag_;
};

}  // namespace

// Registers the program's identifier with the platform.
void set_app_user_model_id() { platform::set_program_name(ORDALO_IDENTIFIER); }

Taskbar::Taskbar(std::unique_ptr<TaskbarBackend> backend, std::function<Result<std::filesystem::path>()> data_folder)
    : backend_(std::move(backend)), data_folder_(std::move(data_folder)) {
  // An empty function falls back to the platform's user data folder for this program.
  if (!data_folder_) data_folder_ = [] { return platform::user_data_folder(ORDALO_IDENTIFIER); };
}

// Any folder error becomes kPreferencesUnavailable, and the folder's own error text is dropped.
Result<std::filesystem::path> Taskbar::marker_path() const {
  auto folder = data_folder_();
  if (!folder) return fail(std::string(kPreferencesUnavailable));
  return *folder / kTaskbarMarkerName;
}

// An existing marker means the hint was dismissed. A failure to check is reported as an error, not
// as false.
Result<bool> taskbar_hint_dismissed(const std::filesystem::path& marker) {
  std::error_code error;
  const bool exists = std::filesystem::exists(marker, error);
  if (error) return fail(std::string(kPreferencesUnavailable));
  return exists;
}

// create_directories also succeeds when the folder already exists. A failed file creation is
// reported as kPreferencesUnavailable too.
Result<void> write_taskbar_hint_marker(const std::filesystem::path& marker) {
  std::error_code error;
  std::filesystem::create_directories(marker.parent_path(), error);
  if (error) return fail(std::string(kPreferencesUnavailable));
  if (!platform::create_new_file(marker, "1\n")) return fail(std::string(kPreferencesUnavailable));
  return {};
}

// The marker is read before the backend is asked, so a preferences error returns without touching
// the main thread.
Result<json::Record> Taskbar::status(const std::string& window, const MainThreadRunner& main_thread) {
  if (window != kMainWindow) return fail(std::string(kWindowUnavailable));
  auto marker = marker_path();
  if (!marker) return fail(marker.error());
  auto dismissed = taskbar_hint_dismissed(*marker);
  if (!dismissed) return fail(dismissed.error());

  auto query = on_main_thread<std::optional<PinStateQuery>>(
      main_thread, [this, window] { return backend_->query_pin_state(window); });
  // The main thread refused or dropped the query.
  if (!query) return fail(std::string(kWindowUnavailable));
  if (!*query) return taskbar_status(std::nullopt, false, *dismissed);
  const auto pinned = (*query)->pinned();
  if (!pinned) return taskbar_status(std::nullopt, false, *dismissed);
  // canRequest holds only when the backend allows a request and the window is not already pinned.
  return taskbar_status(pinned, (*query)->can_request && !*pinned, *dismissed);
}

Result<json::Record> Taskbar::pin(const std::string& window, const MainThreadRunner& main_thread) {
  if (window != kMainWindow) return fail(std::string(kWindowUnavailable));
  std::uint8_t idle = 0;
  // Swaps 0 for 1. A second call made while the first waits on the main thread gets
  // kRequestPending.
  if (!request_in_flight_.compare_exchange_strong(idle, 1)) return fail(std::string(kRequestPending));
  // Built only after the swap succeeded, so only the call that set the flag clears it.
  const InFlight release(request_in_flight_);

  auto marker = marker_path();
  if (!marker) return fail(marker.error());
  // Written before the system is asked: the prompt counts as dealt with whatever the user chooses.
  if (auto written = write_taskbar_hint_marker(*marker); !written) return fail(written.error());

  auto request = on_main_thread<std::optional<PinOperation>>(
      main_thread, [this, window] { return backend_->request_pin(window); });
  if (!request) return fail(std::string(kWindowUnavailable));
  // Every reply from pin reports dismissed as true and canRequest as false, since the marker is
  // already written.
  if (!*request) return taskbar_status(std::nullopt, false, true);
  // The returned operation is called here, on the calling thread, and its result gives the pinned
  // value.
  return taskbar_status((**request)(), false, true);
}

// Needs neither the main thread nor the in-flight flag; it only writes the marker.
Result<json::Record> Taskbar::dismiss(const std::string& window) {
  if (window != kMainWindow) return fail(std::string(kWindowUnavailable));
  auto marker = marker_path();
  if (!marker) return fail(marker.error());
  if (auto written = write_taskbar_hint_marker(*marker); !written) return fail(written.error());
  return taskbar_status(std::nullopt, false, true);
}

}  // namespace ordalo::desktop
