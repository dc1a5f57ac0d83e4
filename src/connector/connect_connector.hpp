#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "connector/store/connection_format.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/http/https_client.hpp"
#include "connector/http/server_calls.hpp"
#include "connector/discovery/lan_candidates.hpp"
#include "connector/discovery/pending_devices.hpp"
#include "connector/texts.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "session/session_state.hpp"

// `connect_connector`: turns the server entry the user picked into the saved connection. A "lan:"
// id names a server the discovery commands found; it is trusted, enrolled (or, when it moved,
// probed with the saved token) and checked with its certificate pinned before it is stored. Any
// other id is an endpoint (this PC's server or the saved one), checked directly.
namespace ordalo::connector {

inline constexpr std::string_view kLanCandidateExpired = "Serversuche abgelaufen. Bitte erneut suchen.";
inline constexpr std::string_view kDeviceNotConfirmedRetry =
    "Geräteverbindung nicht bestätigt. Bitte erneut suchen.";
using texts::kPracticeSwitchBusy;

// Sends one request to the server being connected and returns at once; `arrived` gets its
// reply later, on a thread that may wait for the credential store (never the transfer loop's).
using ServerSend = std::function<void(const HttpRequest&, ReplyArrived arrived)>;
// A sender for the connection, its certificate pinned as the only trusted root, or the text of
// why no client could be built.
using ServerLink = std::function<Result<ServerSend>(const Connection&)>;
// The whole check of a direct endpoint, yielding the Connection to store; `done` runs as
// check_connector_health says.
using DirectChecked = std::move_only_function<void(Result<Connection>)>;
using DirectCheck = std::function<void(std::string_view endpoint, DirectChecked done)>;

// What the command reaches outside itself; tests hand in their own server and clocks. The
// references outlive every command (they belong to the program's services).
struct ConnectServices {
  ServerLink link;
  DirectCheck check_direct;
  ConnectionStoreLock& store;
  LanCandidates& candidates;
  PendingDeviceConnections& pending;
  session::SessionState& session;
};

// The real HTTPS client and health check through `calls`, with the program's store, lists and
// session.
ConnectServices https_connect_services(const ServerCalls& calls, ConnectionStoreLock& store,
                                       LanCandidates& candidates, PendingDeviceConnections& pending,
                                       session::SessionState& session);

struct ConnectArguments {
  std::string id;
  bool trust_confirmed = false;  // only the JSON value true counts
  std::optional<std::string> replace_certificate;
};

// Receives the stored server as a ConnectorCandidate, or the page's German sentence.
using ConnectDone = std::move_only_function<void(Result<json::Record>)>;

// Body of `connect_connector`. Its first steps run on the calling thread; while the server is
// asked (at most 5 s + 8 s) no thread waits, and each step after an answer runs on a task
// worker. `done` runs on whichever thread the command ends on.
void connect_connector(const ConnectArguments& arguments, const ConnectServices& services, ConnectDone done);

// Stores the connection of a server that moved to a new address, under the practice-switch
// permit (taken without waiting: busy is "practice_switch_busy"), and only while the saved
// connection is still `expected`. Ends the T2med session and raises the session epoch.
Result<void> commit_moved_connection(const Connection& expected, const Connection& connection,
                                     ConnectionStoreLock& store, session::SessionState& session);

}  // namespace ordalo::connector
