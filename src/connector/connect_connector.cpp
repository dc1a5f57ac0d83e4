/*
 * Turns the server entry the user picked into the saved connection, along one of two paths chosen
 * by the id's prefix. A LAN candidate is looked up and passed through the trust decision, which
 * either reuses the saved connection or builds a fresh one from the candidate's pending device
 * token. It then goes through an asynchronous chain of health check, then access probe or
 * enrolment, then commit, carried by one heap-held LanConnect. Any other id is checked by the
 * injected direct check and committed. Every commit reads and writes the saved record under one
 * holding of the store lock, and ends the session.
 */
#include "connector/connect_connector.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "connector/connector_candidate.hpp"
#include "connector/connector_health.hpp"
#include "connector/connector_status.hpp"
#include "connector/trust/connector_trust.hpp"
#include "connector/proxy/error_values.hpp"
#include "connector/store/saved_connection.hpp"

namespace ordalo::connector {
namespace {

// Any id starting with this goes down the LAN path; every other id is treated as a direct
// endpoint.
constexpr std::string_view kLanPrefix = "lan:";
constexpr std::string_view kCertificateTooLarge =
    "Serverzertifikat zu groß für den Windows-Zugangsspeicher.";
constexpr std::string_view kNotConfirmedReachable =
    "Serverzertifikat oder Erreichbarkeit konnte nicht bestätigt werden.";
constexpr std::string_view kNoReachableServer = "Kein erreichbarer Ordalo-Server.";
using texts::kNotOrdalo;
using texts::kReplyIncomplete;
using texts::kReplyInvalid;
using texts::kReplyTooLarge;
constexpr std::string_view kDeviceRefused =
    "Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen.";
constexpr std::string_view kDeviceNotConfirmed = "Geräteverbindung nicht bestätigt.";
constexpr std::string_view kDirectServerName = "Gespeicherter lokaler Ordalo-Server";

// Per-request limits: a LAN connect sends health plus at most one of enrolment or probe, so it
// waits at most 5 s + 8 s.
constexpr std::chrono::seconds kHealthLimit{5};
constexpr std::chrono::seconds kEnrolLimit{8};
constexpr std::chrono::seconds kProbeLimit{5};

// Inclusive 2xx range: 204 passes, 199 and 300 fail.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Only a JSON boolean true counts; the string "true" or the number 1 fails.
bool member_is_true(const json::Value& body, std::string_view key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_boolean() && found->get<bool>();
}

// Exact match on a JSON string; a number or a missing member fails.
bool member_is_text(const json::Value& body, std::string_view key, std::string_view text) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() &&
         found->get_ref<const std::string&>() == text;
}

// A direct endpoint's id serves as both id and address; nothing needs trusting, so every trust
// field is false or empty, and only the onboarding flag comes from the stored record.
ConnectorCandidate direct_result(std::string_view id, const Connection& stored) {
  return ConnectorCandidate{
      .id = std::string(id),
      .name = std::string(kDirectServerName),
      .address = std::string(id),
      .local = true,
      .onboarding_complete = stored.onboarding_completed,
      .requires_trust = false,
      .device_login_first = false,
      .certificate_changed = false,
      .certificate_fingerprint = std::nullopt,
  };
}

// The candidate list is locked only for the lookup, which is made at the list's own current time,
// so a candidate that has aged out gives the "search again" text.
Result<DiscoveredConnector> look_up_candidate(std::string_view id, LanCandidates& candidates) {
  auto held = candidates.list().lock();
  if (!held) return fail(std::string(kLanCandidatesLocked));
  auto server = find_lan_candidate(**held, id, candidates.now());
  if (!server) return fail(std::string(kLanCandidateExpired));
  return std::move(*server);
}

// The connection for a server trusted afresh, with the candidate's pending device token.
Result<Connection> afresh_connection(std::string_view id, const DiscoveredConnector& server,
                                     PendingDeviceConnections& pending) {
  // A fresh connection is never onboarded and always has enrolled_device set, so after_health
  // always sends it through enrolment.
  auto held = pending.entries().lock();
  if (!held) return fail(std::string(kPendingDevicesLocked));
  auto token = pending_device_token(**held, id, pending.now());
  if (!token) return fail(token.error());
  return Connection{.endpoint = server.address,
                    .token = std::move(*token),
                    .onboarding_completed = false,
                    .ca_pem = server.ca_pem,
                    .enrolled_device = true};
}

// How the connect command words each fault of the health check.
std::string connect_health_text(HealthFault fault) {
  // NotOrdalo breaks out to the final return, which also catches any value outside the enum.
  switch (fault) {
    case HealthFault::NoReply:
      return std::string(kNotConfirmedReachable);
    case HealthFault::NotSuccess:
      return std::string(kNoReachableServer);
    case HealthFault::TooLarge:
      return std::string(kReplyTooLarge);
    case HealthFault::Incomplete:
      return std::string(kReplyIncomplete);
    case HealthFault::Invalid:
      return std::string(kReplyInvalid);
    case HealthFault::NotOrdalo:
      break;
  }
  return std::string(kNotOrdalo);
}

// The device id is derived from the token, so the server can match it against the token sent
// alongside; the reply body is capped at kLimitedJsonBodyBytes.
HttpRequest enrolment_request(const Connection& connection) {
  json::Record body = json::Record::object();
  body["deviceId"] = device_id_for(connection.token);
  body["token"] = connection.token;
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = connection.endpoint + "/v1/devices/enroll";
  request.json_body = json::write(body);
  request.time_limit = kEnrolLimit;
  request.body_limit = kLimitedJsonBodyBytes;
  return request;
}

// Checks in order: no reply gives the retry text, non-2xx gives refused, an unreadable body gives
// its own text, and otherwise "accepted" must be true and "deviceId" must echo the id sent.
Result<void> judge_enrolment(std::optional<HttpResponse> reply, const Connection& connection) {
  if (!reply) return fail(std::string(kDeviceNotConfirmedRetry));
  if (!is_success(reply->status)) return fail(std::string(kDeviceRefused));
  auto answer = read_limited_json_body(std::move(*reply));
  if (!answer) return fail(answer.error());
  if (!member_is_true(*answer, "accepted") ||
      !member_is_text(*answer, "deviceId", device_id_for(connection.token))) {
    return fail(std::string(kDeviceNotConfirmed));
  }
  return {};
}

// A server at a new address proves it knows this device by accepting the saved token.
HttpRequest access_probe(const Connection& connection) {
  // The saved device-access request, reused with the shorter probe limit.
  HttpRequest request = device_access_request(connection);
  request.time_limit = kProbeLimit;
  return request;
}

// Only the status matters; the body is never read.
Result<void> judge_access_probe(const std::optional<HttpResponse>& reply) {
  if (!reply) return fail(std::string(kDeviceNotConfirmedRetry));
  if (!is_success(reply->status)) return fail(std::string(kDeviceRefused));
  return {};
}

// A lock failure comes back as its error text; otherwise the session is cleared to nullopt.
Result<void> end_session(session::SessionState& session) {
  auto guard = session_locked_error(session.session().lock());
  if (!guard) return fail(guard.error());
  **guard = std::nullopt;
  return {};
}

// The same server with the same token is no new practice: what the saved record says about its
// registration and enrolment stays. Read and store under one holding of the store lock, so that
// a registration mark written meanwhile is not lost. Answers the record stored.
Result<Connection> store_keeping_flags(HeldConnectionStore& held, Connection connection) {
  // Flags are only ever raised, never cleared: when endpoint and token both match, a saved
  // onboarding_completed true survives an incoming false.
  auto saved = read_saved_connection(held);
  if (!saved) return fail(saved.error());
  if (*saved && (*saved)->endpoint == connection.endpoint && (*saved)->token == connection.token) {
    connection.onboarding_completed = connection.onboarding_completed || (*saved)->onboarding_completed;
    connection.enrolled_device = connection.enrolled_device || (*saved)->enrolled_device;
  }
  if (auto stored = store_connection(held, connection); !stored) return fail(stored.error());
  return connection;
}

// Stores the connection of a LAN candidate whose server did not move; answers the record stored.
Result<Connection> commit_direct(std::string_view id, const Connection& connection,
                                 const ConnectServices& services) {
  // The store lock is held until return, so the pending-list lock and the session lock are taken
  // inside it.
  auto store = services.store.lock();
  if (!store) return fail(std::string(kStoreLocked));
  auto stored = store_keeping_flags(*store, connection);
  if (!stored) return fail(stored.error());
  {
    auto pending = services.pending.entries().lock();
    if (!pending) return fail(std::string(kPendingDevicesLocked));
    // The candidate's pending token is now spent; dropping every entry with this key keeps it from
    // being used again.
    std::erase_if(**pending, [id](const PendingDevice& entry) { return entry.key == id; });
  }
  // The epoch is raised before the session is cleared, and only after the store succeeded.
  services.session.raise_epoch();
  if (auto ended = end_session(services.session); !ended) return fail(ended.error());
  return stored;
}

// A LAN connect between its requests to the server.
struct LanConnect {
  std::string id;
  Connection connection;
  // The saved record when the server reappeared at a new address; it is also the value
  // commit_moved_connection compares against.
  std::optional<Connection> moved_from;
  ServerSend send;
  ConnectServices services;
  ConnectDone done;
};

// Sends the request and goes on with `next` once the reply (or none) has arrived.
template <class Next>
void ask_server(std::unique_ptr<LanConnect> run, const HttpRequest& request, Next next) {
  // The sender is copied out first because the callback owns `run` and may destroy it, and
  // run->send with it, while send is still running.
  const ServerSend send = run->send;
  send(request, [run = std::move(run), next](std::optional<HttpResponse> reply) mutable {
    next(std::move(run), std::move(reply));
  });
}

// The last step, once the server has passed every check.
void commit_lan_candidate(std::unique_ptr<LanConnect> run) {
  // A moved server commits through the compare-and-store and answers with run->connection; a
  // server that did not move answers with the record actually stored, flags included.
  if (run->moved_from) {
    auto committed =
        commit_moved_connection(*run->moved_from, run->connection, run->services.store, run->services.session);
    if (!committed) return run->done(fail(committed.error()));
    return run->done(candidate_to_json(stored_practice_server_candidate(run->connection)));
  }
  auto committed = commit_direct(run->id, run->connection, run->services);
  if (!committed) return run->done(fail(committed.error()));
  run->done(candidate_to_json(stored_practice_server_candidate(*committed)));
}

void after_health(std::unique_ptr<LanConnect> run, std::optional<HttpResponse> reply) {
  // Any health fault ends the connect here with the page's sentence.
  if (auto judged = judge_health_reply(std::move(reply)); !judged) {
    return run->done(fail(connect_health_text(judged.error())));
  }
  // A moved server proves itself with the saved token and is never enrolled; the return keeps the
  // enrolment branch from running as well.
  if (run->moved_from) {
    const auto request = access_probe(run->connection);
    return ask_server(std::move(run), request, [](std::unique_ptr<LanConnect> run, std::optional<HttpResponse> reply) {
      if (auto probed = judge_access_probe(reply); !probed) return run->done(fail(probed.error()));
      commit_lan_candidate(std::move(run));
    });
  }
  // A connection without enrolled_device commits right after the health check.
  if (!run->connection.enrolled_device) return commit_lan_candidate(std::move(run));
  const auto request = enrolment_request(run->connection);
  ask_server(std::move(run), request, [](std::unique_ptr<LanConnect> run, std::optional<HttpResponse> reply) {
    if (auto enrolled = judge_enrolment(std::move(reply), run->connection); !enrolled) {
      return run->done(fail(enrolled.error()));
    }
    commit_lan_candidate(std::move(run));
  });
}

void connect_lan_candidate(const ConnectArguments& arguments, const ConnectServices& services, ConnectDone done) {
  // Lookup, saved-record load and trust decision all run on the calling thread before any request
  // is sent.
  auto server = look_up_candidate(arguments.id, services.candidates);
  if (!server) return done(fail(server.error()));
  auto saved = load_saved_connection(services.store);
  if (!saved) return done(fail(saved.error()));

  auto decision = decide_connector_trust(*saved, server->address, server->ca_pem,
                                         arguments.trust_confirmed, arguments.replace_certificate);
  if (const auto* refused = std::get_if<TrustRefused>(&decision)) return done(fail(refused->text));

  Connection connection;
  std::optional<Connection> moved_from;
  // A reused connection counts as moved only when a saved record exists and its endpoint differs
  // from the candidate's address; moved_from then holds a copy of that record.
  if (auto* reused = std::get_if<Connection>(&decision)) {
    connection = std::move(*reused);
    if (*saved && (*saved)->endpoint != server->address) moved_from = **saved;
  } else {
    auto made = afresh_connection(arguments.id, *server, services.pending);
    if (!made) return done(fail(made.error()));
    connection = std::move(*made);
  }

  // The credential store takes no more; better to say so before the server enrols a device that
  // could never be saved. (Writing the record cannot fail: it has no other check.)
  if (write_connection_json(connection).size() > kMaxConnectionJsonBytes) {
    return done(fail(std::string(kCertificateTooLarge)));
  }
  // The sender pins this connection's certificate; failing to build it ends the connect before any
  // request.
  auto send = services.link(connection);
  if (!send) return done(fail(send.error()));
  const auto request = health_request(connection.endpoint, kHealthLimit);
  // The LanConnect is moved through each callback in turn; every path ends by calling done exactly
  // once.
  ask_server(std::unique_ptr<LanConnect>(new LanConnect{
                 .id = arguments.id,
                 .connection = std::move(connection),
                 .moved_from = std::move(moved_from),
                 .send = std::move(*send),
                 .services = services,
                 .done = std::move(done),
             }),
             request, after_health);
}

// Stores what the direct check found.
Result<json::Record> commit_direct_endpoint(std::string_view id, Connection connection,
                                            const ConnectServices& services) {
  // The session ends as soon as the server has passed, before the store: even when the store
  // then fails, no chart answer begun for the old connection counts any more.
  services.session.raise_epoch();
  if (auto ended = end_session(services.session); !ended) return fail(ended.error());

  auto store = services.store.lock();
  if (!store) return fail(std::string(kStoreLocked));
  auto stored = store_keeping_flags(*store, std::move(connection));
  if (!stored) return fail(stored.error());
  return candidate_to_json(direct_result(id, *stored));
}

void connect_direct_endpoint(std::string_view id, const ConnectServices& services, ConnectDone done) {
  // The id is copied into an owned string because the caller's string_view need not outlive the
  // asynchronous check.
  services.check_direct(id, [id = std::string(id), services, done = std::move(done)](
                                Result<Connection> checked) mutable {
    if (!checked) return done(fail(checked.error()));
    done(commit_direct_endpoint(id, std::move(*checked), services));
  });
}

}  // namespace

ConnectServices https_connect_services(const ServerCalls& calls, ConnectionStoreLock& store,
                                       LanCandidates& candidates, PendingDeviceConnections& pending,
                                       session::SessionState& session) {
  return ConnectServices{
      .link = [calls](const Connection& connection) -> Result<ServerSend> {
        auto client = build_connector_client(connection, calls.transfers);
        if (!client) return fail(client.error());
        auto shared = std::make_shared<const ConnectorClient>(std::move(*client));
        return ServerSend([shared, &runtime = calls.runtime](const HttpRequest& request, ReplyArrived arrived) {
          send_then_resume(*shared, request, runtime, std::move(arrived));
        });
      },
      .check_direct = [calls, &store](std::string_view endpoint, DirectChecked done) {
        check_connector_health(endpoint, store, calls, std::move(done));
      },
      .store = store,
      .candidates = candidates,
      .pending = pending,
      .session = session,
  };
}

void connect_connector(const ConnectArguments& arguments, const ConnectServices& services, ConnectDone done) {
  // Dispatch on the prefix alone; done is handed on, so each path owns it.
  if (arguments.id.starts_with(kLanPrefix)) return connect_lan_candidate(arguments, services, std::move(done));
  connect_direct_endpoint(arguments.id, services, std::move(done));
}

Result<void> commit_moved_connection(const Connection& expected, const Connection& connection,
                                     ConnectionStoreLock& store, session::SessionState& session) {
  // Held for the whole commit so that no chart login or practice switch runs against a
  // connection that is being replaced. Released last, after the locks below.
  auto permit = session.practice_switch_lock().try_acquire();
  // Taken without waiting: a busy permit fails at once instead of blocking the worker.
  if (!permit) return fail(std::string(kPracticeSwitchBusy));
  auto held = store.lock();
  if (!held) return fail(std::string(kStoreLocked));
  // Reread under the store lock so the comparison and the store see the same record.
  auto current = read_saved_connection(*held);
  if (!current) return fail(current.error());
  // Another command changed the saved connection while the server was being asked.
  if (!*current || **current != expected) return fail(std::string(kDeviceNotConfirmedRetry));
  // The session lock comes after the store lock; when the store then fails, the epoch and the
  // session stay untouched.
  auto guard = session_locked_error(session.session().lock());
  if (!guard) return fail(guard.error());
  if (auto stored = store_connection(*held, connection); !stored) return fail(stored.error());
  session.raise_epoch();
  **guard = std::nullopt;
  return {};
}

}  // namespace ordalo::connector
