#include "connector/discovery_commands.hpp"

#include <array>
#include <memory>
#include <mutex>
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

ConnectorCandidate this_pc_candidate(std::string_view endpoint) {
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

using ThisPcFound = std::move_only_function<void(std::optional<ConnectorCandidate>)>;

// Checks this PC's endpoints from `index` on, one after the other.
void find_this_pc(EndpointCheck check, std::size_t index, ThisPcFound found) {
  if (index == kThisPcEndpoints.size()) return found(std::nullopt);
  const std::string_view endpoint = kThisPcEndpoints[index];
  check(endpoint, [check, index, endpoint, found = std::move(found)](Result<Connection> checked) mutable {
    // A failed check is no news for the page: the server may simply not run here.
    if (checked) return found(this_pc_candidate(endpoint));
    find_this_pc(std::move(check), index + 1, std::move(found));
  });
}

// A network server is trusted when the saved connection pins the same certificate, at the same
// address or, for an enrolled device, at any address (the server moved).
bool is_trusted(const std::optional<Connection>& saved, const DiscoveredConnector& server) {
  return saved && saved->ca_pem == server.ca_pem &&
         (saved->endpoint == server.address || saved->enrolled_device);
}

}  // namespace

DiscoveryServices network_discovery_services(const ServerCalls& calls, ConnectionStoreLock& store,
                                             LanCandidates& candidates) {
  return DiscoveryServices{
      .search_lan = [](std::string_view mode) { return search_lan_connectors(mode); },
      .probe_at = probe_connector_at,
      .check_this_pc = [calls, &store](std::string_view endpoint, EndpointChecked done) {
        check_connector_health(endpoint, store, calls, std::move(done));
      },
      .store = store,
      .candidates = candidates,
      .runtime = calls.runtime,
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

namespace {

using SearchOutcome = Result<std::vector<DiscoveredConnector>>;

// A search that ends by an exception has ended without a result, which the page hears as
// `unavailable`.
template <class Search>
SearchOutcome outcome_of(const Search& search, std::string_view unavailable) {
  try {
    return search();
  } catch (...) {
    return fail(std::string(unavailable));
  }
}

// The answer of a whole search, once both halves are in.
Result<json::Record> list_found_servers(const std::optional<ConnectorCandidate>& this_pc, SearchOutcome searched,
                                        const DiscoveryServices& services) {
  if (!searched) return fail(searched.error());
  std::vector<DiscoveredConnector>& found = *searched;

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

// Where the two halves of a search meet: the one that ends second answers. Dropped with the
// answer unsent when one half never ends (the program shut down meanwhile).
class SearchMeeting {
 public:
  SearchMeeting(DiscoveryServices services, DiscoveryDone done)
      : services_(std::move(services)), done_(std::move(done)) {}

  void this_pc_checked(std::optional<ConnectorCandidate> this_pc) {
    std::unique_lock lock(mutex_);
    this_pc_ = std::move(this_pc);
    answer_when_complete(lock);
  }
  void searched(SearchOutcome outcome) {
    std::unique_lock lock(mutex_);
    searched_ = std::move(outcome);
    answer_when_complete(lock);
  }

 private:
  void answer_when_complete(std::unique_lock<std::mutex>& lock) {
    if (!this_pc_ || !searched_) return;
    auto this_pc = std::move(*this_pc_);
    auto searched = std::move(*searched_);
    lock.unlock();
    done_(list_found_servers(this_pc, std::move(searched), services_));
  }

  DiscoveryServices services_;
  std::mutex mutex_;
  std::optional<std::optional<ConnectorCandidate>> this_pc_;
  std::optional<SearchOutcome> searched_;
  DiscoveryDone done_;
};

}  // namespace

void discover_connectors(const DiscoveryServices& services, DiscoveryDone done) {
  auto meeting = std::make_shared<SearchMeeting>(services, std::move(done));
  // The check's first steps read the credential store and the trust files; on a task worker
  // they run beside the search instead of before it.
  services.runtime.detach([check = services.check_this_pc, meeting] {
    find_this_pc(check, 0, [meeting](std::optional<ConnectorCandidate> this_pc) {
      meeting->this_pc_checked(std::move(this_pc));
    });
  });
  meeting->searched(outcome_of([&] { return services.search_lan(kDiscoveryMode); }, kSearchUnavailable));
}

Result<json::Record> discover_connector_at(std::string_view typed_address,
                                           const DiscoveryServices& services) {
  auto probed = outcome_of([&] { return services.probe_at(typed_address, kDiscoveryMode); }, kCheckUnavailable);
  if (!probed) return fail(probed.error());
  std::vector<DiscoveredConnector>& found = *probed;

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
