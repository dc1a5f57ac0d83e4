#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

// The HTTP client of the update facility: one blocking GET per call, the body streamed to the
// caller chunk by chunk and kept up to a cap. Failures say whether the connection failed or the
// time ran out, which decides whether the caller may try another server.
namespace ordalo::framework {

struct TransferError {
  enum class Kind {
    Connect,  // no connection (name lookup, refusal, TLS handshake)
    Timeout,  // the request's time limit ran out
    Status,   // an answer with a status outside 200 to 299
    Body,     // the answer was cut, too large or not what was asked for
    Setup,    // the request could not be set up (for example a refused scheme)
  };
  Kind kind;
  std::string description;  // English, for logs and tests

  // A transport error of the request itself whose cause is a failed connection or a time-out.
  bool connection_or_timeout() const { return kind == Kind::Connect || kind == Kind::Timeout; }
};

// What every request of a client may use. Redirects are never followed.
struct ClientRules {
  enum class Schemes { HttpOrHttps, HttpsOnly };
  enum class Proxies { FromEnvironment, None };
  Schemes schemes = Schemes::HttpOrHttps;
  // None also ignores the proxy variables of the environment.
  Proxies proxies = Proxies::FromEnvironment;
};

// (chunk length, content length when the server sent one)
using ChunkCallback = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

struct FetchSettings {
  std::chrono::milliseconds time_limit;  // from sending the request to the last byte
  std::uint64_t body_limit;              // a longer body fails the request
  ClientRules client;
  // The only trusted roots; none: the system's.
  std::optional<std::filesystem::path> root_certificates;
  std::stop_token abandon;  // a request ends early once it is requested
};

std::expected<std::string, TransferError> fetch(const std::string& url, const FetchSettings& settings,
                                                const ChunkCallback& on_chunk = {});

}  // namespace ordalo::framework
