#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "connector/discovery/monotonic_clock.hpp"
#include "core/poisonable.hpp"
#include "core/result.hpp"

// The device tokens offered to LAN servers whose enrolment is under way. A failed attempt keeps
// its entry, so that a retry soon after offers the server the same token (and device id) instead
// of enrolling a second device.
namespace ordalo::connector {

inline constexpr std::string_view kPendingDevicesLocked = "Geräteverbindung gesperrt.";
inline constexpr std::string_view kTooManyPendingDevices =
    "Zu viele offene Geräteverbindungen. Bitte kurz warten.";
// An entry is dropped once this many whole seconds have passed since it was made.
inline constexpr std::chrono::seconds kPendingDeviceLifetime{300};
// A new entry is refused while this many remain after pruning.
inline constexpr std::size_t kMaxPendingDevices = 32;

struct PendingDevice {
  std::string key;    // the "lan:" candidate id as the page sent it
  std::string token;  // 64 lower-case hexadecimal characters
  MonotonicInstant created;
};

// The token for the candidate: prunes old entries, reuses the candidate's entry, or makes a new
// token and records it. The caller holds the list's lock.
Result<std::string> pending_device_token(std::vector<PendingDevice>& entries, std::string_view key,
                                         MonotonicInstant now);

// Two nonces of the LAN discovery, joined: 64 lower-case hexadecimal characters.
Result<std::string> make_device_token();

// The first 32 lower-case hexadecimal characters of the SHA-256 of the token.
std::string device_id_for(std::string_view token);

// The list behind its own lock, with the clock its entries are aged by.
class PendingDeviceConnections {
 public:
  explicit PendingDeviceConnections(MonotonicClock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}
  PendingDeviceConnections(const PendingDeviceConnections&) = delete;
  PendingDeviceConnections& operator=(const PendingDeviceConnections&) = delete;

  Poisonable<std::vector<PendingDevice>>& entries() { return entries_; }
  MonotonicInstant now() const { return clock_(); }

 private:
  MonotonicClock clock_;
  Poisonable<std::vector<PendingDevice>> entries_;
};

}  // namespace ordalo::connector
