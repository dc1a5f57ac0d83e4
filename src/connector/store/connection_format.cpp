/*
 * Converts the saved connection to and from a JSON object and decides whether a connection may be
 * used. Writing emits all five members. Reading requires endpoint and token, defaults the other
 * three, and refuses any member of the wrong JSON type. A connection is valid when three things
 * hold: the endpoint is kLoopbackHttpEndpoint or an HTTPS URL on port 4004 with a local host, the
 * token is 64 hex digits, and the CA certificate fits the endpoint's scheme.
 */
#include "connector/store/connection_format.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/url.hpp"

namespace ordalo::connector {
namespace {

constexpr std::uint16_t kServerPort = 4004;

std::optional<std::array<int, 4>> dotted_ipv4(std::string_view text) {
  std::array<int, 4> octets{};
  const char* cursor = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) {
      if (cursor == end || *cursor != '.') return std::nullopt;
      ++cursor;
    }
    // Plain decimal only: no sign, no leading zero (which other readers take as octal).
    if (cursor == end || *cursor < '0' || *cursor > '9') return std::nullopt;
    const char* const start = cursor;
    const auto [stop, error] = std::from_chars(cursor, end, octets[i]);
    if (error != std::errc() || stop - start > 3 || octets[i] > 255) return std::nullopt;
    if (*start == '0' && stop - start > 1) return std::nullopt;
    cursor = stop;
  }
  if (cursor != end) return std::nullopt;
  return octets;
}

// Reads one member of the expected JSON type. Absent: the fallback, or an error when the
// member is required.
template <class T>
Result<T> member(const json::Value& object, const char* key, std::optional<T> fallback) {
  const auto found = object.find(key);
  if (found == object.end()) {
    if (fallback) return *fallback;
    return fail(std::string("missing ") + key);
  }
  // Only bool and string members are read, so any T other than bool is checked as a string.
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return fail(std::string(key) + " is not a boolean");
  } else {
    if (!found->is_string()) return fail(std::string(key) + " is not a string");
  }
  return found->template get<T>();
}

}  // namespace

json::Record connection_to_json(const Connection& connection) {
  json::Record record = json::Record::object();
  record["endpoint"] = connection.endpoint;
  record["token"] = connection.token;
  record["onboarding_completed"] = connection.onboarding_completed;
  record["ca_pem"] = connection.ca_pem;
  record["enrolled_device"] = connection.enrolled_device;
  return record;
}

std::string write_connection_json(const Connection& connection) {
  return json::write(connection_to_json(connection));
}

Result<Connection> read_connection_json(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("not a JSON object");

  auto endpoint = member<std::string>(*parsed, "endpoint", std::nullopt);
  auto token = member<std::string>(*parsed, "token", std::nullopt);
  auto onboarding = member<bool>(*parsed, "onboarding_completed", false);
  auto ca_pem = member<std::string>(*parsed, "ca_pem", std::string());
  auto enrolled = member<bool>(*parsed, "enrolled_device", false);
  // All five members are read before any result is checked. When several fail, the error reported
  // is that of the first one in this order.
  if (!endpoint) return fail(endpoint.error());
  if (!token) return fail(token.error());
  if (!onboarding) return fail(onboarding.error());
  if (!ca_pem) return fail(ca_pem.error());
  if (!enrolled) return fail(enrolled.error());
  return Connection{.endpoint = std::move(*endpoint),
                    .token = std::move(*token),
                    .onboarding_completed = *onboarding,
                    .ca_pem = std::move(*ca_pem),
                    .enrolled_device = *enrolled};
}

// Exactly 64 characters, all hex digits in either case. An empty or 63-character string fails.
bool is_access_token(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_local_host(std::string_view host) {
  if (host == "localhost") return true;
  const auto octets = dotted_ipv4(host);
  if (!octets) return false;
  const int first = (*octets)[0];
  const int second = (*octets)[1];
  return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

bool is_valid_endpoint(std::string_view endpoint) {
  if (endpoint == kLoopbackHttpEndpoint) return true;
  const auto url = url::parse(endpoint);
  if (!url) return false;
  // The parsed path must be '/' while the text itself must not end in '/'. The proxy appends
  // request paths such as '/v1/...' directly to the endpoint, so a trailing slash would double it.
  return url->scheme == "https" && url->port == kServerPort && url->username.empty() &&
         url->password.empty() && url->path == "/" && !url->query && !url->fragment &&
         !endpoint.ends_with('/') && url->host && is_local_host(url->host->text);
}

bool is_valid_connection(const Connection& connection) {
  if (!is_valid_endpoint(connection.endpoint)) return false;
  if (!is_access_token(connection.token)) return false;
  // A valid endpoint starting with 'http:' can only be kLoopbackHttpEndpoint, since every other
  // valid endpoint is https. That endpoint must carry no CA certificate, while an https one may
  // carry one up to kMaxCaPemBytes.
  if (connection.endpoint.starts_with("http:")) return connection.ca_pem.empty();
  return connection.endpoint.starts_with("https:") && connection.ca_pem.size() <= kMaxCaPemBytes;
}

}  // namespace ordalo::connector
