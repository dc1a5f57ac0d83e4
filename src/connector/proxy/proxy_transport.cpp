#include "connector/proxy/proxy_transport.hpp"

namespace ordalo::connector {
namespace {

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
  auto client = build_connector_client(connection, transfers_);
  if (!client) return fail(std::move(client.error()));
  return std::make_unique<HttpsClient>(std::move(*client));
}

}  // namespace ordalo::connector
