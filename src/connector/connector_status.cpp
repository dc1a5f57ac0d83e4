#include "connector/connector_status.hpp"

#include <string>

#include "connector/connector_health.hpp"
#include "connector/store/saved_connection.hpp"

namespace ordalo::connector {
namespace {

// Moves the saved plain-HTTP connection to this PC's server over to HTTPS when the server there
// accepts the same token. Answers the connection in force afterwards: the HTTPS form once
// stored, the saved one when the probe fails, or whatever another command stored meanwhile.
Result<std::optional<Connection>> upgrade_loopback(const Connection& saved,
                                                   ConnectionStoreLock& lock,
                                                   TransferLoop& transfers) {
  // Probe failures are not reported: the plain connection simply stays in force.
  auto found = check_connector_health(kLoopbackHttpsEndpoint, lock, transfers);
  if (!found || found->token != saved.token) return saved;
  Connection upgraded = std::move(*found);
  upgraded.onboarding_completed = saved.onboarding_completed;

  auto held = lock.lock();
  if (!held) return fail(std::string(kStoreLocked));
  // The probe ran without the lock; a connection stored meanwhile (connect, import, disconnect)
  // wins over the upgrade.
  auto current = read_saved_connection(*held);
  if (!current) return fail(current.error());
  if (*current != saved) return *current;
  if (auto stored = store_connection(*held, upgraded); !stored) return fail(stored.error());
  return upgraded;
}

json::Value stopped(std::string_view reason) {
  json::Value report = json::Value::object();
  report["ok"] = false;
  report["reason"] = reason;
  return report;
}

json::Value stopped_after_decoding(std::string_view reason) {
  json::Value report = stopped(reason);
  report["decoded"] = true;
  return report;
}

}  // namespace

Result<std::optional<SavedServer>> saved_connector_candidate(ConnectionStoreLock& lock,
                                                             TransferLoop& transfers) {
  auto saved = load_saved_connection(lock);
  if (!saved) return fail(saved.error());
  if (!*saved) return std::nullopt;

  std::optional<Connection> in_force = std::move(*saved);
  if (in_force->endpoint == kLoopbackHttpEndpoint) {
    auto upgraded = upgrade_loopback(*in_force, lock, transfers);
    if (!upgraded) return fail(upgraded.error());
    in_force = std::move(*upgraded);
    if (!in_force) return std::nullopt;
  }
  auto candidate = saved_server_candidate(*in_force);
  return SavedServer{std::move(*in_force), std::move(candidate)};
}

Result<json::Record> connector_status(ConnectionStoreLock& lock, TransferLoop& transfers) {
  auto saved = saved_connector_candidate(lock, transfers);
  if (!saved) return fail(saved.error());
  if (!*saved) return json::Record(nullptr);
  return candidate_to_json((*saved)->candidate);
}

HttpRequest device_access_request(const Connection& connection) {
  return access_probe_request(connection.endpoint, connection.token,
                              R"({"groupId":"","sessionId":null})");
}

json::Value check_saved_connection(ConnectionStoreLock& lock, TransferLoop& transfers) {
  const auto first = load_saved_connection(lock);
  if (!first) return stopped("connection_unreadable");
  if (!*first) return stopped("connection_missing");

  if (!saved_connector_candidate(lock, transfers)) return stopped_after_decoding("connection_upgrade_failed");

  const auto read_back = load_saved_connection(lock);
  if (!read_back || !*read_back) return stopped_after_decoding("connection_readback_failed");
  const Connection& connection = **read_back;

  // Endpoint, certificate and enrolment may change with the upgrade; token and onboarding may not.
  if (connection.token != (*first)->token ||
      connection.onboarding_completed != (*first)->onboarding_completed) {
    return stopped_after_decoding("connection_identity_changed");
  }
  if (!connection.endpoint.starts_with("https:")) {
    json::Value report = stopped_after_decoding("existing_https_trust_required");
    report["identityPreserved"] = true;
    return report;
  }
  const auto client = build_connector_client(connection, transfers);
  if (!client) return stopped_after_decoding("connection_tls_invalid");

  const auto reply = client->send(device_access_request(connection));
  if (!reply) return stopped_after_decoding("connection_unreachable");

  const bool accepted = reply->status >= 200 && reply->status <= 299;
  json::Value report = json::Value::object();
  report["decoded"] = true;
  report["deviceAccess"] = accepted;
  report["employeeLogin"] = false;
  report["identityPreserved"] = true;
  report["ok"] = accepted;
  // Only a certificate of the connection's own pins the server; the system's roots do not.
  report["tlsVerified"] = !connection.ca_pem.empty();
  return report;
}

}  // namespace ordalo::connector
