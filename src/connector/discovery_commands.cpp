#include "connector/discovery_commands.hpp"

#include <array>
#include <utility>

#include "connector/connector_health.hpp"
#include "connector/discovery/lan_discovery.hpp"
#include "connector/store/saved_connection.hpp"
#include "connector/trust/trust_files.hpp"
#include "core/runtime.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kSearchUnavailable = "Netzwerksuche nicht verfügbar.";
constexpr std::string_view kCheckUnavailable = "Serverprüfung nicht verfügbar.";

// This PC's server is tried over HTTPS first; the plain endpoint only when that fails.
constexpr std::array<std::string_view, 2> kThisPcEndpoints = {kLoopbackHttpsEndpoint,
                                                              kLoopbackHttpEndpoint};

std::optional<ConnectorCandidate> this_pc_candidate(const EndpointCheck& check) {
  for (const std::string_view endpoint : kThisPcEndpoints) {
    // A failed check is no news for the page: the server may simply not run here.
    if (!check(endpoint)) continue;
    return ConnectorCandidate{
        .id = std::string(endpoint),
        .name = std::string(kThisPcName),
        .address = std::string(endpoint),
        .local = true,
        .onboarding_complete = false,
        .requires_trust = false,
        .device_login_first = false,
        .certificate_changed = false,
        .certificate_fingerprint = std::nullopt,
    };
  }
  return std::nullopt;
}

// A network server is trusted when the saved connection pins the same certificate, at the same
// address or, for an enrolled device, at any address (the server moved).
bool is_trusted(const std::optional<Connection>& saved, const DiscoveredConnector& server) {
  return saved && saved->ca_pem == server.ca_pem &&
         (saved->endpoint == server.address || saved->enrolled_device);
}

}  // namespace

DiscoveryServices network_discovery_services(TransferLoop& transfers, ConnectionStoreLock& store,
                                             LanCandidates& candidates, Runtime& runtime) {
  return DiscoveryServices{
      .search_lan = [](std::string_view mode) { return search_lan_connectors(mode); },
      .probe_at = probe_connector_at,
      .check_this_pc = [&store, &transfers](std::string_view endpoint) {
        return check_connector_health(endpoint, store, transfers);
      },
      .store = store,
      .candidates = candidates,
      .runtime = runtime,
  };
}

ConnectorCandidate lan_connector_candidate(std::string id, std::string_view name,
                                           const std::optional<Connection>& saved,
                                           const DiscoveredConnector& server) {
  const bool trusted = is_trusted(saved, server);
  const bool changed = saved && saved->endpoint == server.address && saved->ca_pem != server.ca_pem;
  return ConnectorCandidate{
      .id = std::move(id),
      .name = std::string(name),
      .address = server.address,
      .local = false,
      .onboarding_complete = trusted && saved->onboarding_completed,
      .requires_trust = !trusted,
      .device_login_first = true,
      .certificate_changed = changed,
      .certificate_fingerprint =
          changed ? std::optional(certificate_display_fingerprint(server.ca_pem)) : std::nullopt,
  };
}

Result<json::Record> discover_connectors(const DiscoveryServices& services) {
  // The search takes about two seconds on the blocking pool; this PC's server is checked
  // meanwhile on the command's own task.
  auto search = services.runtime.spawn_blocking(
      [search_lan = services.search_lan] { return search_lan(kDiscoveryMode); });
  auto this_pc = this_pc_candidate(services.check_this_pc);

  auto searched = search.join();
  if (!searched) return fail(std::string(kSearchUnavailable));
  if (!*searched) return fail(searched->error());
  std::vector<DiscoveredConnector>& found = **searched;

  auto saved = load_saved_connection(services.store);
  if (!saved) return fail(saved.error());

  json::Record answer = json::Record::array();
  if (this_pc) answer.push_back(candidate_to_json(*this_pc));

  auto held = services.candidates.list().lock();
  if (!held) return fail(std::string(kLanCandidatesLocked));
  std::vector<LanCandidate>& list = **held;
  list.clear();
  const MonotonicInstant now = services.candidates.now();
  for (std::size_t i = 0; i < found.size() && i < kLanCandidateCapacity; ++i) {
    std::string id = lan_candidate_id(found[i]);
    answer.push_back(candidate_to_json(lan_connector_candidate(id, kLanSearchName, *saved, found[i])));
    list.push_back(LanCandidate{std::move(id), std::move(found[i]), now});
  }
  return answer;
}

Result<json::Record> discover_connector_at(std::string_view typed_address,
                                           const DiscoveryServices& services) {
  auto probe = services.runtime.spawn_blocking(
      [probe_at = services.probe_at, typed = std::string(typed_address)] {
        return probe_at(typed, kDiscoveryMode);
      });
  auto probed = probe.join();
  if (!probed) return fail(std::string(kCheckUnavailable));
  if (!*probed) return fail(probed->error());
  std::vector<DiscoveredConnector>& found = **probed;

  auto saved = load_saved_connection(services.store);
  if (!saved) return fail(saved.error());

  json::Record answer = json::Record::array();
  auto held = services.candidates.list().lock();
  if (!held) return fail(std::string(kLanCandidatesLocked));
  const MonotonicInstant now = services.candidates.now();
  prune_lan_candidates(**held, now);
  if (!found.empty()) {
    std::string id = lan_candidate_id(found.front());
    answer.push_back(
        candidate_to_json(lan_connector_candidate(id, kTypedAddressName, *saved, found.front())));
    remember_lan_candidate(**held, LanCandidate{std::move(id), std::move(found.front()), now});
  }
  return answer;
}

}  // namespace ordalo::connector
