#include "connector/connector_status.hpp"

#include <string>
#include <utility>

#include "connector/connector_health.hpp"
#include "connector/store/saved_connection.hpp"

namespace ordalo::connector {
namespace {

using UpgradeDone = std::move_only_function<void(Result<std::optional<Connection>>)>;

// Stores the HTTPS form found by the health check when the saved connection is still the one the
// check began with. Answers the connection in force afterwards.
Result<std::optional<Connection>> store_upgrade(const Connection& saved, Connection upgraded,
                                                ConnectionStoreLock& lock) {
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

// Moves the saved plain-HTTP connection to this PC's server over to HTTPS when the server there
// accepts the same token. Answers the connection in force afterwards: the HTTPS form once
// stored, the saved one when the probe fails, or whatever another command stored meanwhile.
void upgrade_loopback(Connection saved, ConnectionStoreLock& lock, const ServerCalls& calls, UpgradeDone done) {
  check_connector_health(kLoopbackHttpsEndpoint, lock, calls,
                         [saved, &lock, done = std::move(done)](Result<Connection> found) mutable {
                           // Probe failures are not reported: the plain connection simply stays
                           // in force.
                           if (!found || found->token != saved.token) return done(std::optional(saved));
                           done(store_upgrade(saved, std::move(*found), lock));
                         });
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

// The second half of the check, on the connection read back after the upgrade step: its
// identity, then the access probe with its own token.
void report_read_back(const Connection& first, ConnectionStoreLock& lock, const ServerCalls& calls,
                      CheckReported done) {
  const auto read_back = load_saved_connection(lock);
  if (!read_back || !*read_back) return done(stopped_after_decoding("connection_readback_failed"));
  const Connection& connection = **read_back;

  // Endpoint, certificate and enrolment may change with the upgrade; token and onboarding may not.
  if (connection.token != first.token || connection.onboarding_completed != first.onboarding_completed) {
    return done(stopped_after_decoding("connection_identity_changed"));
  }
  if (!connection.endpoint.starts_with("https:")) {
    json::Value report = stopped_after_decoding("existing_https_trust_required");
    report["identityPreserved"] = true;
    return done(std::move(report));
  }
  const auto client = build_connector_client(connection, calls.transfers);
  if (!client) return done(stopped_after_decoding("connection_tls_invalid"));

  // Only a certificate of the connection's own pins the server; the system's roots do not.
  const bool pinned = !connection.ca_pem.empty();
  send_then_resume(*client, device_access_request(connection), calls.runtime,
                   [pinned, done = std::move(done)](std::optional<HttpResponse> reply) mutable {
                     if (!reply) return done(stopped_after_decoding("connection_unreachable"));
                     const bool accepted = reply->status >= 200 && reply->status <= 299;
                     json::Value report = json::Value::object();
                     report["decoded"] = true;
                     report["deviceAccess"] = accepted;
                     report["employeeLogin"] = false;
                     report["identityPreserved"] = true;
                     report["ok"] = accepted;
                     report["tlsVerified"] = pinned;
                     done(std::move(report));
                   });
}

}  // namespace

void saved_connector_candidate(ConnectionStoreLock& lock, const ServerCalls& calls, SavedServerFound done) {
  auto saved = load_saved_connection(lock);
  if (!saved) return done(fail(saved.error()));
  if (!*saved) return done(std::nullopt);

  auto answer = [done = std::move(done)](Result<std::optional<Connection>> in_force) mutable {
    if (!in_force) return done(fail(in_force.error()));
    if (!*in_force) return done(std::nullopt);
    auto candidate = saved_server_candidate(**in_force);
    done(SavedServer{std::move(**in_force), std::move(candidate)});
  };
  if ((*saved)->endpoint != kLoopbackHttpEndpoint) return answer(std::move(*saved));
  upgrade_loopback(std::move(**saved), lock, calls, std::move(answer));
}

void connector_status(ConnectionStoreLock& lock, const ServerCalls& calls, StatusDone done) {
  saved_connector_candidate(lock, calls, [done = std::move(done)](Result<std::optional<SavedServer>> saved) mutable {
    if (!saved) return done(fail(saved.error()));
    if (!*saved) return done(json::Record(nullptr));
    done(candidate_to_json((*saved)->candidate));
  });
}

HttpRequest device_access_request(const Connection& connection) {
  return access_probe_request(connection.endpoint, connection.token,
                              R"({"groupId":"","sessionId":null})");
}

void check_saved_connection(ConnectionStoreLock& lock, const ServerCalls& calls, CheckReported done) {
  auto first = load_saved_connection(lock);
  if (!first) return done(stopped("connection_unreadable"));
  if (!*first) return done(stopped("connection_missing"));

  saved_connector_candidate(lock, calls, [first = std::move(**first), &lock, calls, done = std::move(done)](
                                             Result<std::optional<SavedServer>> upgraded) mutable {
    if (!upgraded) return done(stopped_after_decoding("connection_upgrade_failed"));
    report_read_back(first, lock, calls, std::move(done));
  });
}

}  // namespace ordalo::connector
