#pragma once

#include <optional>

#include "connector/store/connection_format.hpp"
#include "connector/connector_candidate.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/http/https_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// Which practice server this workstation is connected to, the move of the plain-HTTP connection
// to this PC's server over to HTTPS, and the console check of the saved connection.
namespace ordalo::connector {

struct SavedServer {
  Connection connection;  // the connection in force after the upgrade step
  ConnectorCandidate candidate;
};

// Loads the saved connection; when it is the plain-HTTP one to this PC and this PC's server is
// reachable over HTTPS with the same token, stores the HTTPS form first. Nothing saved: nullopt.
// Blocks for the health check (see check_connector_health).
Result<std::optional<SavedServer>> saved_connector_candidate(ConnectionStoreLock& lock,
                                                             TransferLoop& transfers);

// Body of the desktop command `connector_status`: the saved server's candidate, or null.
Result<json::Record> connector_status(ConnectionStoreLock& lock, TransferLoop& transfers);

// The access probe with the connection's own token, on the client's own time limit.
HttpRequest device_access_request(const Connection& connection);

// The saved-connection check of the console mode `--check-saved-connection`: one report, never
// a failure. Members: decoded, deviceAccess, employeeLogin, identityPreserved, ok, reason,
// tlsVerified, as far as they apply; `ok` decides the exit code.
json::Value check_saved_connection(ConnectionStoreLock& lock, TransferLoop& transfers);

}  // namespace ordalo::connector
