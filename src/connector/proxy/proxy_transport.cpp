#include "connector/proxy/proxy_transport.hpp"

#include <string>

namespace ordalo::connector {
namespace {

// What a pool is kept for: endpoint, certificate and token, each with its length in front so
// that no two connections run together into the same text.
crypto::Digest identity_of(const Connection& connection) {
  std::string text;
  for (const std::string* field : {&connection.endpoint, &connection.ca_pem, &connection.token}) {
    text += std::to_string(field->size());
    text += ':';
    text += *field;
  }
  return crypto::sha256(text);
}

class HttpsClient final : public ConnectorTransport::Client {
 public:
  explicit HttpsClient(ConnectorClient client) : client_(std::move(client)) {}

  void send(const HttpRequest& request, HttpCompletion done, std::stop_token abandon) override {
    client_.send_async(request, std::move(done), std::move(abandon));
  }

 private:
  ConnectorClient client_;
};

}  // namespace

Result<std::unique_ptr<ConnectorTransport::Client>> HttpsTransport::client_for(
    const Connection& connection) {
  auto client = build_connector_client(connection, transfers_, pool_for(connection));
  if (!client) return fail(std::move(client.error()));
  return std::make_unique<HttpsClient>(std::move(*client));
}

std::shared_ptr<ConnectionPool> HttpsTransport::pool_for(const Connection& connection) {
  const crypto::Digest identity = identity_of(connection);
  std::shared_ptr<ConnectionPool> released;
  std::lock_guard hold(mutex_);
  if (kept_ && kept_for_ == identity) return kept_;
  released = std::move(kept_);
  kept_ = make_connection_pool();
  kept_for_ = identity;
  return kept_;
}

void HttpsTransport::forget_connections() {
  std::shared_ptr<ConnectionPool> released;
  std::lock_guard hold(mutex_);
  released = std::move(kept_);
}

}  // namespace ordalo::connector
