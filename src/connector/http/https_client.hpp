#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "connector/store/connection_format.hpp"
#include "connector/http/transfer_loop.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// The HTTP(S) client for one saved or probed connection: its certificate, when it has one, is
// the only trusted root; nothing is proxied, nothing is redirected, nothing is sent twice, and
// every request gets a connection of its own unless the client was built with a pool of kept
// connections.
namespace ordalo::connector {

// Time limit of a whole exchange unless the request sets its own.
inline constexpr std::chrono::milliseconds kClientTimeLimit{30000};
// Replies read by read_limited_json_body hold at most this many bytes.
inline constexpr std::size_t kLimitedJsonBodyBytes = 8192;

enum class HttpMethod { Get, Post };

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> json_body;  // sent with Content-Type application/json
  std::optional<std::chrono::milliseconds> time_limit;  // replaces the client's
  // How much of the reply body to read; nullopt: only the status is wanted and the body is
  // not read at all. A longer body ends the exchange with BodyState::TooLarge.
  std::optional<std::size_t> body_limit;
  // When set, decides by the reply's status whether its body is read at all (up to body_limit);
  // a body it does not want ends the exchange once the head is in (BodyState::NotRead).
  std::function<bool(long status)> read_body_if;
};

enum class BodyState {
  NotRead,     // the request did not ask for the body, or not with this status
  Complete,
  TooLarge,    // reading stopped at the request's body_limit
  Incomplete,  // the connection dropped or the time ran out while the body was arriving
};

struct HttpResponse {
  long status = 0;
  std::string body;
  BodyState body_state = BodyState::NotRead;
};

// Receives the outcome of one exchange, as ConnectorClient::send_async describes it.
using HttpCompletion = std::move_only_function<void(Result<HttpResponse>)>;

// Connections that exchanges leave open for later exchanges of clients built with the same pool
// (kept at most a few seconds idle). A connection is verified against its client's certificate
// in a full handshake when it is opened and serves only clients with the same settings. Once the
// last client and exchange holding the pool are gone, its connections close.
class ConnectionPool;

// A new, empty pool, or nullptr when libcurl cannot share connections.
std::shared_ptr<ConnectionPool> make_connection_pool();

class ConnectorClient {
 public:
  ConnectorClient(ConnectorClient&&) noexcept;
  ConnectorClient& operator=(ConnectorClient&&) noexcept;
  ~ConnectorClient();

  // One exchange on a fresh connection, or on a kept one of the client's pool, without waiting: it
  // runs on the client's transfer loop
  // (one thread for all transfers) and `done` gets its outcome there, so `done` must return
  // quickly and never wait for another exchange. The outcome is the reply once its status and
  // headers have arrived; otherwise (no connection, TLS or certificate failure, time limit before
  // the head) an English description of the transport failure, for diagnostics only. When the
  // request cannot even be set up, `done` runs before this returns. The request is sent at most
  // once: a kept connection that turns out closed ends the exchange as a transport failure, since
  // the server may have acted on the request. When `abandon` is requested before the exchange
  // ends, the connection is dropped and `done` is destroyed without being called. The client may
  // go away before the exchange ends.
  void send_async(const HttpRequest& request, HttpCompletion done,
                  std::stop_token abandon = {}) const;

 private:
  friend Result<ConnectorClient> build_connector_client(const Connection& connection,
                                                        TransferLoop& transfers,
                                                        std::shared_ptr<ConnectionPool> pool);
  class Prototype;
  ConnectorClient(std::unique_ptr<Prototype> prototype, TransferLoop& transfers);
  std::unique_ptr<Prototype> prototype_;
  TransferLoop* transfers_;
};

// A client for the connection whose exchanges run on `transfers`, or "Serveradresse oder Vertrauensdatei ungültig.",
// "Serverzertifikat ungültig." or "Sichere Verbindung nicht verfügbar.". Sends nothing.
Result<ConnectorClient> build_connector_client(const Connection& connection,
                                               TransferLoop& transfers);
// The same, whose exchanges take a kept connection of `pool` where one fits and leave theirs
// open in it. The pool must serve one connection (endpoint, certificate) alone.
Result<ConnectorClient> build_connector_client(const Connection& connection,
                                               TransferLoop& transfers,
                                               std::shared_ptr<ConnectionPool> pool);

// The reply's body as one JSON value of any kind, or "Serverantwort zu groß." (more than
// kLimitedJsonBodyBytes), "Serverantwort nicht vollständig." or "Serverantwort ungültig.".
// The request must have asked for kLimitedJsonBodyBytes of body.
Result<json::Value> read_limited_json_body(HttpResponse&& reply);

}  // namespace ordalo::connector
