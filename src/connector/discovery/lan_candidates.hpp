#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/discovery/discovery_packet.hpp"
#include "connector/discovery/monotonic_clock.hpp"
#include "core/poisonable.hpp"

// The practice servers that the discovery commands found on the network, remembered for a short
// time under the id the page later hands to `connect_connector`. Only a server in this list can
// be connected over the LAN, and only with the certificate it was discovered with.
namespace ordalo::connector {

inline constexpr std::string_view kLanCandidatesLocked = "Serversuche gesperrt.";
// An entry counts while fewer whole seconds than this have passed since it was found.
inline constexpr std::chrono::seconds kLanCandidateLifetime{90};
// A typed-address check evicts the oldest entry while the list holds this many.
inline constexpr std::size_t kLanCandidateCapacity = 32;

struct LanCandidate {
  std::string id;  // "lan:" + server_id + ":" + address
  DiscoveredConnector discovered;
  MonotonicInstant found_at;
};

// "lan:" + the server identifier + ":" + the address with its scheme and port.
std::string lan_candidate_id(const DiscoveredConnector& server);

bool is_lan_candidate_current(const LanCandidate& candidate, MonotonicInstant now);

// Removes every entry 90 or more whole seconds old, keeping the order of the others.
void prune_lan_candidates(std::vector<LanCandidate>& list, MonotonicInstant now);

// Removes every entry with exactly this id, keeping the order of the others.
void forget_lan_candidate(std::vector<LanCandidate>& list, std::string_view id);

// Adds a server found at a typed address: an entry with the same id is replaced, and the oldest
// entries give way while the list is full.
void remember_lan_candidate(std::vector<LanCandidate>& list, LanCandidate candidate);

// The server of the first current entry with exactly this id.
std::optional<DiscoveredConnector> find_lan_candidate(const std::vector<LanCandidate>& list,
                                                      std::string_view id, MonotonicInstant now);

// The list, oldest first, behind its lock, with the clock its entries are aged by.
class LanCandidates {
 public:
  explicit LanCandidates(MonotonicClock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}
  LanCandidates(const LanCandidates&) = delete;
  LanCandidates& operator=(const LanCandidates&) = delete;

  Poisonable<std::vector<LanCandidate>>& list() { return list_; }
  MonotonicInstant now() const { return clock_(); }

 private:
  MonotonicClock clock_;
  Poisonable<std::vector<LanCandidate>> list_;
};

}  // namespace ordalo::connector
