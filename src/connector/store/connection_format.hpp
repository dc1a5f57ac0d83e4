#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

// The saved connection to the practice server, its JSON form and its validity rules.
namespace ordalo::connector {

// The one plain-HTTP endpoint: the server on this PC before it has a certificate.
inline constexpr std::string_view kLoopbackHttpEndpoint = "http://127.0.0.1:4004";
// The server on this PC once it speaks HTTPS.
inline constexpr std::string_view kLoopbackHttpsEndpoint = "https://127.0.0.1:4004";

// The credential store's entry holds at most this many bytes of JSON.
inline constexpr std::size_t kMaxConnectionJsonBytes = 2500;
// The longest certificate text a secure connection may carry.
inline constexpr std::size_t kMaxCaPemBytes = 15999;

// Fields in declared order, which is also the order of the keys in the JSON form.
struct Connection {
  std::string endpoint;
  std::string token;  // 64 hexadecimal characters, either case, used as stored
  bool onboarding_completed = false;
  std::string ca_pem;  // the server's certificate as PEM text; empty for the plain endpoint
  bool enrolled_device = false;

  bool operator==(const Connection&) const = default;
};

// The record as a JSON object, all five keys in field order.
json::Record connection_to_json(const Connection& connection);

// Compact JSON text of the record, as the credential store keeps it.
std::string write_connection_json(const Connection& connection);

// Reads the JSON form: one object, keys matched exactly, unknown keys skipped, a key given twice
// or a value of the wrong type refused; `endpoint` and `token` must be present, the others
// default to false / empty. Only blanks may follow the value. Does not check validity.
// The error is a short English description (it never reaches the page).
Result<Connection> read_connection_json(std::string_view text);

// 64 characters, each 0-9, a-f or A-F.
bool is_access_token(std::string_view text);

// "localhost", or an IPv4 address in 10/8, 172.16/12, 192.168/16 or 127/8.
bool is_local_host(std::string_view host);

// Exactly kLoopbackHttpEndpoint, or "https://" + a local host + ":4004" with nothing behind it.
bool is_valid_endpoint(std::string_view endpoint);

bool is_valid_connection(const Connection& connection);

}  // namespace ordalo::connector
