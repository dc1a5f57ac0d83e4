#pragma once

#include <functional>
#include <optional>

#include "connector/store/connection_format.hpp"
#include "connector/connector_candidate.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/http/https_client.hpp"
#include "connector/http/server_calls.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// Which practice server this workstation is connected to, the move of the plain-HTTP connection
// to this PC's server over to HTTPS, and the console check of the saved connection.
namespace ordalo::connector {

struct SavedServer {
  Connection connection;  // the connection in force after the upgrade step
  ConnectorCandidate candidate;
};

using SavedServerFound = std::move_only_function<void(Result<std::optional<SavedServer>>)>;

// Loads the saved connection; when it is the plain-HTTP one to this PC and this PC's server is
// reachable over HTTPS with the same token, stores the HTTPS form first. Nothing saved: nullopt.
// `done` runs on the calling thread or, after the health check (see check_connector_health), on
// a task worker.
void saved_connector_candidate(ConnectionStoreLock& lock, const ServerCalls& calls, SavedServerFound done);

using StatusDone = std::move_only_function<void(Result<json::Record>)>;

// Body of the desktop command `connector_status`: the saved server's candidate, or null.
void connector_status(ConnectionStoreLock& lock, const ServerCalls& calls, StatusDone done);

// The access probe with the connection's own token, on the client's own time limit.
HttpRequest device_access_request(const Connection& connection);

using CheckReported = std::move_only_function<void(json::Value)>;

// The saved-connection check of the console mode `--check-saved-connection`: one report, never
// a failure. Members: decoded, deviceAccess, employeeLogin, identityPreserved, ok, reason,
// tlsVerified, as far as they apply; `ok` decides the exit code. `done` runs as for
// saved_connector_candidate.
void check_saved_connection(ConnectionStoreLock& lock, const ServerCalls& calls, CheckReported done);

}  // namespace ordalo::connector
