#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/store/connection_format.hpp"
#include "connector/connector_candidate.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/discovery/discovery_packet.hpp"
#include "connector/discovery/lan_candidates.hpp"
#include "connector/http/server_calls.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

// The two commands with which the start page finds practice servers: on this PC and on the local
// networks, or at one address the user typed. Every server found on the network is remembered in
// the LAN candidate list for `connect_connector`.
namespace ordalo::connector {

// The mode both commands search in; "sandbox" is never asked for.
inline constexpr std::string_view kDiscoveryMode = "production";
inline constexpr std::string_view kThisPcName = "Ordalo auf diesem PC";
inline constexpr std::string_view kLanSearchName = "Ordalo im Praxisnetz";
inline constexpr std::string_view kTypedAddressName = "Ordalo an Ihrer Serveradresse";

using LanSearch = std::function<Result<std::vector<DiscoveredConnector>>(std::string_view mode)>;
using TypedAddressProbe = std::function<Result<std::vector<DiscoveredConnector>>(
    std::string_view typed_address, std::string_view mode)>;
// The health check of one of this PC's endpoints; `done` runs as check_connector_health says.
using EndpointChecked = std::move_only_function<void(Result<Connection>)>;
using EndpointCheck = std::function<void(std::string_view endpoint, EndpointChecked done)>;

// What the discovery commands reach outside themselves. The searches send packets to the
// networks of this machine, so tests always hand in their own.
struct DiscoveryServices {
  LanSearch search_lan;
  TypedAddressProbe probe_at;
  EndpointCheck check_this_pc;
  ConnectionStoreLock& store;
  LanCandidates& candidates;
  Runtime& runtime;  // this PC's server is checked on its task workers
};

// The real searches and the real health check through `calls`, with the program's store and
// candidate list.
DiscoveryServices network_discovery_services(const ServerCalls& calls, ConnectionStoreLock& store,
                                             LanCandidates& candidates);

// The page's record of a server found on the network, judged against the saved connection.
ConnectorCandidate lan_connector_candidate(std::string id, std::string_view name,
                                           const std::optional<Connection>& saved,
                                           const DiscoveredConnector& server);

// Receives the candidates found, or the page's German sentence.
using DiscoveryDone = std::move_only_function<void(Result<json::Record>)>;

// Body of `discover_connectors`: this PC's server first (when healthy), then the servers the
// network search found. The search runs on the calling thread (about two seconds; the command
// runs on the pool for blocking work), this PC's server is checked meanwhile through a task
// worker and the transfer loop, and whichever ends last answers; no thread waits for the other.
// Replaces the whole candidate list. When the program shuts down before the check has ended,
// `done` is dropped uncalled.
void discover_connectors(const DiscoveryServices& services, DiscoveryDone done);

// Body of `discover_connector_at`: the server at the typed address, if one answered. Prunes the
// candidate list and adds that server to it. Blocks the calling thread for the probe (about two
// seconds; the command runs on the pool for blocking work).
Result<json::Record> discover_connector_at(std::string_view typed_address,
                                           const DiscoveryServices& services);

}  // namespace ordalo::connector
