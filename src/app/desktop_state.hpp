#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/poisonable.hpp"
#include "core/result.hpp"

namespace ordalo::app {

// The platform word of this build.
std::string build_platform();

// The progress of the update task as the pages read it.
struct UpdateStatus {
  std::string phase = "checking";
  std::string message = "Ordalo prüft auf Updates …";
  std::string version = "0.1.0";
  std::string platform = build_platform();
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;

  // The compact JSON form, members in declared order.
  nlohmann::ordered_json to_json() const;
};

// The managed application state: one poisonable lock around the update status.
class DesktopState {
 public:
  // A copy of the whole record; "Status nicht verfügbar" when the lock is poisoned.
  Result<UpdateStatus> status();

  // Writers skip their write silently on a poisoned lock.
  void set_version(const std::string& version);
  void set_update_phase(const std::string& phase, const std::string& message);
  // One chunk of the update download arrived. The started flag is set whatever the lock says.
  void record_update_progress(std::atomic<bool>& started, std::uint64_t chunk_length,
                              std::optional<std::uint64_t> content_length);

  // For tests: behave as after a writer failed while holding the lock.
  void poison_for_test() { status_.poison(); }

 private:
  Poisonable<UpdateStatus> status_;
};

}  // namespace ordalo::app
