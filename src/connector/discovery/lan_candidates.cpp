/*
 * Keeps a plain vector of found servers as a bounded, aging list. Entries are pushed at the back,
 * so the front holds the entry added first, and each age check compares whole seconds since
 * found_at with the 90-second lifetime. None of these functions takes a lock: callers pass the
 * vector they hold through LanCandidates, together with its clock reading.
 */
#include "connector/discovery/lan_candidates.hpp"

#include <algorithm>
#include <utility>

namespace ordalo::connector {

std::string lan_candidate_id(const DiscoveredConnector& server) {
  return "lan:" + server.server_id + ":" + server.address;
}

bool is_lan_candidate_current(const LanCandidate& candidate, MonotonicInstant now) {
  // An entry found at instant t is still current at t + 89.9 s, an age of 89, but not at t + 90 s.
  return whole_seconds_between(candidate.found_at, now) < kLanCandidateLifetime;
}

void prune_lan_candidates(std::vector<LanCandidate>& list, MonotonicInstant now) {
  std::erase_if(list, [now](const LanCandidate& entry) { return !is_lan_candidate_current(entry, now); });
}

void forget_lan_candidate(std::vector<LanCandidate>& list, std::string_view id) {
  std::erase_if(list, [id](const LanCandidate& entry) { return entry.id == id; });
}

void remember_lan_candidate(std::vector<LanCandidate>& list, LanCandidate candidate) {
  // Dropping the same id first means a server found again moves to the back with a fresh found_at
  // instead of appearing twice.
  forget_lan_candidate(list, candidate.id);
  while (list.size() >= kLanCandidateCapacity) list.erase(list.begin());
  list.push_back(std::move(candidate));
}

std::optional<DiscoveredConnector> find_lan_candidate(const std::vector<LanCandidate>& list,
                                                      std::string_view id, MonotonicInstant now) {
  const auto found = std::ranges::find_if(list, [&](const LanCandidate& entry) {
    // Expired entries are skipped here, not removed; an expired entry does not hide a later
    // current one with the same id.
    return entry.id == id && is_lan_candidate_current(entry, now);
  });
  if (found == list.end()) return std::nullopt;
  return found->discovered;
}

}  // namespace ordalo::connector
