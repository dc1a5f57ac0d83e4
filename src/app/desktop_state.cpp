/*
 * Keeps the update status record behind one poisonable lock and turns it into JSON for the pages.
 * A reader gets a full copy or fails, while a writer takes the lock for one call and leaves the
 * record unchanged when the lock is poisoned.
 */
#include "app/desktop_state.hpp"

namespace ordalo::app {

nlohmann::ordered_json UpdateStatus::to_json() const {
  nlohmann::ordered_json out;
  out["phase"] = phase;
  out["message"] = message;
  out["version"] = version;
  out["platform"] = platform;
  out["downloaded"] = downloaded;
  // An unknown download size is written as JSON null, not left out, so the member is always
  // present.
  out["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string build_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

Result<UpdateStatus> DesktopState::status() {
  auto guard = status_.lock();
  if (!guard) return fail("Status nicht verfügbar");
  return **guard;
}

void DesktopState::set_version(const std::string& version) {
  if (auto guard = status_.lock()) (*guard)->version = version;
}

void DesktopState::set_update_phase(const std::string& phase, const std::string& message) {
  if (auto guard = status_.lock()) {
    (*guard)->phase = phase;
    (*guard)->message = message;
  }
}

void DesktopState::record_update_progress(std::atomic<bool>& started, std::uint64_t chunk_length,
                                          std::optional<std::uint64_t> content_length) {
  // The release store comes before the lock is tried, so an acquire-load that sees true also sees
  // every earlier write of this thread.
  started.store(true, std::memory_order_release);
  if (auto guard = status_.lock()) {
    (*guard)->downloaded += chunk_length;
    (*guard)->total = content_length;
  }
}

}  // namespace ordalo::app
