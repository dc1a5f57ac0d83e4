/*
 * Decides whether an endpoint is a usable Ordalo server, and with which certificate and token, as
 * a chain of asynchronous steps. check_connector_health first validates the endpoint, picks a
 * certificate and builds a client with a placeholder token, then sends GET /health.
 * after_health_reply judges that reply, collects the tokens stored on this PC and hands over to
 * try_next_token, which offers them one at a time. A HealthRun owned by a unique_ptr carries the
 * endpoint, certificate, client, callback and token cursor from one continuation to the next, so
 * only one step owns it at any moment. Each path ends in one call of done.
 */
#include "connector/connector_health.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connector/store/saved_connection.hpp"
#include "connector/texts.hpp"
#include "connector/trust/trust_files.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kNeedsSecureRegistration =
    "Dieser Server benötigt noch die sichere Netzwerkregistrierung.";
constexpr std::string_view kHttpsInPlace =
    "HTTPS ist eingerichtet. Unverschlüsselte Verbindung wird nicht mehr verwendet.";
constexpr std::string_view kTrustFileMissing = "Server-Vertrauensdatei fehlt.";
constexpr std::string_view kUnreachable = "Server nicht erreichbar.";
using texts::kNotOrdalo;
using texts::kReplyInvalid;
constexpr std::string_view kNoLocalAccess =
    "Server gefunden, aber keine lokale Zugangsberechtigung verfügbar. "
    "Gerätefreigabe ist erforderlich.";

constexpr std::string_view kServiceName = "norvi-connector";

// Only satisfies the connection check of the probe client; it is never sent.
const std::string kPlaceholderToken(64, 'a');

// The certificate to trust at the endpoint, or the failure sentence.
Result<std::string> choose_certificate(std::string_view endpoint, ConnectionStoreLock& lock) {
  // A plain-HTTP endpoint needs no certificate and gets the empty string, but once this PC has a
  // connector CA file it is refused with the HTTPS sentence.
  if (endpoint.starts_with("http:")) {
    if (find_connector_ca_file()) return fail(std::string(kHttpsInPlace));
    return std::string();
  }
  // The saved server keeps the certificate it was trusted with; a failed read is not reported,
  // the trust file serves instead.
  if (auto saved = load_saved_connection(lock); saved && *saved && (*saved)->endpoint == endpoint) {
    return (*saved)->ca_pem;
  }
  if (auto trust_file = find_connector_ca_file()) return std::move(*trust_file);
  return fail(std::string(kTrustFileMissing));
}

// The endpoint check words every fault of the reply itself as one.
std::string_view endpoint_health_text(HealthFault fault) {
  // NoReply and NotSuccess become the unreachable sentence and NotOrdalo its own; the three body
  // faults break out of the switch to the invalid-reply sentence below.
  switch (fault) {
    case HealthFault::NoReply:
    case HealthFault::NotSuccess:
      return kUnreachable;
    case HealthFault::NotOrdalo:
      return kNotOrdalo;
    case HealthFault::TooLarge:
    case HealthFault::Incomplete:
    case HealthFault::Invalid:
      break;
  }
  return kReplyInvalid;
}

// Inclusive 2xx range: 200 and 299 count, 300 does not.
bool is_success(long status) { return status >= 200 && status <= 299; }

// One check between its requests: what it has found so far and what it still has to try.
struct HealthRun {
  std::string endpoint;
  std::string certificate;
  // Held by reference, so the caller's lock and runtime must outlive the whole check, whose
  // continuations run later on other threads.
  ConnectionStoreLock& lock;
  Runtime& runtime;
  ConnectorClient client;
  HealthChecked done;
  std::vector<std::string> tokens;
  // Index into tokens of the token now on offer; equal to tokens.size() once every token has been
  // refused.
  std::size_t next_token = 0;
};

// Offers the next token to the server; the first it accepts ends the check.
void try_next_token(std::unique_ptr<HealthRun> run) {
  // Also reached at once when tokens is empty, so a server for which this PC has no token ends
  // with the no-access sentence.
  if (run->next_token == run->tokens.size()) {
    run->done(fail(std::string(kNoLocalAccess)));
    return;
  }
  auto request = access_probe_request(run->endpoint, run->tokens[run->next_token], R"({"groupId":""})");
  request.time_limit = kHealthTimeLimit;
  // Client and runtime are taken before run is moved into the continuation; the reference stays
  // valid because only the owning pointer moves, not the HealthRun itself.
  const ConnectorClient& client = run->client;
  Runtime& runtime = run->runtime;
  send_then_resume(client, request, runtime, [run = std::move(run)](std::optional<HttpResponse> reply) mutable {
    // A missing reply and any status outside 2xx both move on to the next token; the reply body is
    // never read.
    if (reply && is_success(reply->status)) {
      run->done(Connection{.endpoint = std::move(run->endpoint),
                           .token = std::move(run->tokens[run->next_token]),
                           .ca_pem = std::move(run->certificate)});
      return;
    }
    ++run->next_token;
    try_next_token(std::move(run));
  });
}

void after_health_reply(std::unique_ptr<HealthRun> run, std::optional<HttpResponse> reply) {
  if (auto judged = judge_health_reply(std::move(reply)); !judged) {
    run->done(fail(std::string(endpoint_health_text(judged.error()))));
    return;
  }
  // Tokens are gathered only after the health reply has passed, so no stored token is sent to an
  // endpoint that is not an Ordalo server.
  run->tokens = collect_connector_tokens(run->endpoint, run->lock);
  try_next_token(std::move(run));
}

}  // namespace

HttpRequest access_probe_request(std::string_view endpoint, std::string_view token,
                                 std::string_view json_body) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  // The caller supplies the body; the health check sends an empty groupId.
  request.url = std::string(endpoint) + "/v1/t2med/chart-status";
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  request.json_body = std::string(json_body);
  return request;
}

void check_connector_health(std::string_view endpoint, ConnectionStoreLock& lock, const ServerCalls& calls,
                            HealthChecked done) {
  // An endpoint refused by is_valid_endpoint gets the registration sentence; here and in the next
  // two failures, done runs on the calling thread.
  if (!is_valid_endpoint(endpoint)) return done(fail(std::string(kNeedsSecureRegistration)));
  auto certificate = choose_certificate(endpoint, lock);
  if (!certificate) return done(fail(certificate.error()));

  const Connection probe{.endpoint = std::string(endpoint), .token = kPlaceholderToken, .ca_pem = *certificate};
  auto client = build_connector_client(probe, calls.transfers);
  if (!client) return done(fail(client.error()));
  // The run is created only after every synchronous check has passed; tokens stays empty until the
  // health reply has been judged.
  auto run = std::unique_ptr<HealthRun>(new HealthRun{
      .endpoint = std::string(endpoint),
      .certificate = std::move(*certificate),
      .lock = lock,
      .runtime = calls.runtime,
      .client = std::move(*client),
      .done = std::move(done),
      .tokens = {},
  });
  // Same ordering as in try_next_token: the client reference is taken before run moves into the
  // lambda.
  const ConnectorClient& sender = run->client;
  send_then_resume(sender, health_request(endpoint, kHealthTimeLimit), calls.runtime,
                   [run = std::move(run)](std::optional<HttpResponse> reply) mutable {
                     after_health_reply(std::move(run), std::move(reply));
                   });
}

HttpRequest health_request(std::string_view endpoint, std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = std::string(endpoint) + "/health";
  request.time_limit = time_limit;
  request.body_limit = kLimitedJsonBodyBytes;
  return request;
}

std::expected<void, HealthFault> judge_health_reply(std::optional<HttpResponse> reply) {
  if (!reply) return std::unexpected(HealthFault::NoReply);
  // Status is checked before the body, so a non-2xx reply counts as NotSuccess even when its body
  // is too large or malformed.
  if (reply->status < 200 || reply->status > 299) return std::unexpected(HealthFault::NotSuccess);
  if (reply->body_state == BodyState::TooLarge) return std::unexpected(HealthFault::TooLarge);
  if (reply->body_state != BodyState::Complete) return std::unexpected(HealthFault::Incomplete);
  const auto body = json::parse_strict(reply->body);
  if (!body) return std::unexpected(HealthFault::Invalid);
  if (!is_ordalo_health(*body)) return std::unexpected(HealthFault::NotOrdalo);
  return {};
}

bool is_ordalo_health(const json::Value& body) {
  // An array, string or number is refused before any member lookup.
  if (!body.is_object()) return false;
  const auto service = body.find("service");
  const auto ok = body.find("ok");
  return service != body.end() && service->is_string() &&
         service->get_ref<const std::string&>() == kServiceName && ok != body.end() &&
         ok->is_boolean() && ok->get<bool>();
}

}  // namespace ordalo::connector
