#include "connector/connector_health.hpp"

#include <string>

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

Result<void> check_health_reply(const ConnectorClient& client, std::string_view endpoint) {
  auto reply = client.send(health_request(endpoint, kHealthTimeLimit));
  auto judged = judge_health_reply(reply ? std::optional(std::move(*reply)) : std::nullopt);
  if (!judged) return fail(std::string(endpoint_health_text(judged.error())));
  return {};
}

}  // namespace

HttpRequest access_probe_request(std::string_view endpoint, std::string_view token,
                                 std::string_view json_body) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::string(endpoint) + "/v1/t2med/chart-status";
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  request.json_body = std::string(json_body);
  return request;
}

Result<Connection> check_connector_health(std::string_view endpoint, ConnectionStoreLock& lock,
                                          TransferLoop& transfers) {
  if (!is_valid_endpoint(endpoint)) return fail(std::string(kNeedsSecureRegistration));
  auto certificate = choose_certificate(endpoint, lock);
  if (!certificate) return fail(certificate.error());

  const Connection probe{.endpoint = std::string(endpoint), .token = kPlaceholderToken, .ca_pem = *certificate};
  auto client = build_connector_client(probe, transfers);
  if (!client) return fail(client.error());
  if (auto healthy = check_health_reply(*client, endpoint); !healthy) return fail(healthy.error());

  for (const auto& token : collect_connector_tokens(endpoint, lock)) {
    auto request = access_probe_request(endpoint, token, R"({"groupId":""})");
    request.time_limit = kHealthTimeLimit;
    const auto reply = client->send(request);
    if (reply && reply->status >= 200 && reply->status <= 299) {
      return Connection{.endpoint = std::string(endpoint), .token = token, .ca_pem = std::move(*certificate)};
    }
  }
  return fail(std::string(kNoLocalAccess));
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
  if (reply->status < 200 || reply->status > 299) return std::unexpected(HealthFault::NotSuccess);
  if (reply->body_state == BodyState::TooLarge) return std::unexpected(HealthFault::TooLarge);
  if (reply->body_state != BodyState::Complete) return std::unexpected(HealthFault::Incomplete);
  const auto body = json::parse_strict(reply->body);
  if (!body) return std::unexpected(HealthFault::Invalid);
  if (!is_ordalo_health(*body)) return std::unexpected(HealthFault::NotOrdalo);
  return {};
}

bool is_ordalo_health(const json::Value& body) {
  if (!body.is_object()) return false;
  const auto service = body.find("service");
  const auto ok = body.find("ok");
  return service != body.end() && service->is_string() &&
         service->get_ref<const std::string&>() == kServiceName && ok != body.end() &&
         ok->is_boolean() && ok->get<bool>();
}

}  // namespace ordalo::connector
