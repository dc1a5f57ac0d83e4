/*
 * Hands out one token per candidate key from a list that ages in whole seconds and holds at most
 * 32 entries. The caller passes the vector it holds under the PendingDeviceConnections lock,
 * together with that object's clock reading. A token is two discovery nonces joined, and its
 * device id is taken from the token's SHA-256.
 */
#include "connector/discovery/pending_devices.hpp"

#include <algorithm>

#include "connector/discovery/discovery_packet.hpp"
#include "core/crypto.hpp"

namespace ordalo::connector {

Result<std::string> pending_device_token(std::vector<PendingDevice>& entries, std::string_view key,
                                         MonotonicInstant now) {
  std::erase_if(entries, [now](const PendingDevice& entry) {
    // Pruning runs first, so an entry aged 300 s or more is gone and its key receives a new token.
    return whole_seconds_between(entry.created, now) >= kPendingDeviceLifetime;
  });
  const auto existing =
      std::ranges::find_if(entries, [key](const PendingDevice& entry) { return entry.key == key; });
  // A retry keeps the entry's first instant: the token's lifetime runs from its first offer.
  if (existing != entries.end()) return existing->token;
  // The cap only applies to new keys; a key already listed still gets its token when the list is
  // full.
  if (entries.size() >= kMaxPendingDevices) return fail(std::string(kTooManyPendingDevices));
  auto token = make_device_token();
  if (!token) return fail(token.error());
  entries.push_back(PendingDevice{std::string(key), *token, now});
  return token;
}

Result<std::string> make_device_token() {
  auto first = discovery_nonce();
  if (!first) return fail(first.error());
  auto second = discovery_nonce();
  if (!second) return fail(second.error());
  return *first + *second;
}

std::string device_id_for(std::string_view token) {
  // The hex digest has 64 characters, and the first 32 of them are kept.
  return crypto::sha256_hex(token).substr(0, 32);
}

}  // namespace ordalo::connector
