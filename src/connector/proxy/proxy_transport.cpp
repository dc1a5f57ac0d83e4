/*
 * Hands the request proxy a client for a connection, reusing one shared ConnectorClient while
 * endpoint, certificate and token match, and building a fresh one otherwise. The mutex guards the
 * kept client and its key; a replaced client is released only after the lock is given up.
 */
#include "connector/proxy/proxy_transport.hpp"

#include <span>
#include <string>
#include <utility>

#include "core/crypto.hpp"

namespace ordalo::connector {
namespace {

class HttpsClient final : public ConnectorTransport::Client {
 public:
  explicit HttpsClient(std::shared_ptr<const ConnectorClient> client) : client_(std::move(client)) {}

  void send(const HttpRequest& request, HttpCompletion done, std::stop_token abandon) override {
    client_->send_async(request, std::move(done), std::move(abandon));
  }

 private:
  std::shared_ptr<const ConnectorClient> client_;
};

}  // namespace

Result<std::unique_ptr<ConnectorTransport::Client>> HttpsTransport::client_for(
    const Connection& connection) {
  // Declared before the guard so it is destroyed after the guard unlocks; closing the old pool's
  // connections then happens outside the mutex.
  std::shared_ptr<const ConnectorClient> released;
  std::lock_guard hold(mutex_);
  if (!kept_ || !kept_for_.serves(connection)) {
    released = let_go();
    auto client = build_connector_client(connection, transfers_, make_connection_pool());
    if (!client) return fail(std::move(client.error()));
    kept_ = std::make_shared<const ConnectorClient>(std::move(*client));
    kept_for_ = {connection.endpoint, connection.ca_pem, connection.token};
  }
  return std::make_unique<HttpsClient>(kept_);
}

void HttpsTransport::forget_connections() {
  std::shared_ptr<const ConnectorClient> released;
  std::lock_guard hold(mutex_);
  released = let_go();
}

std::shared_ptr<const ConnectorClient> HttpsTransport::let_go() {
  // Zeroes the token bytes before the string is reset.
  crypto::wipe(std::as_writable_bytes(std::span(kept_for_.token)));
  kept_for_ = {};
  return std::exchange(kept_, nullptr);
}

}  // namespace ordalo::connector
