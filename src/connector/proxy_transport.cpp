/*
 * Provides the HTTPS transport that the proxy sends through. For each saved connection it builds a
 * connector client and wraps it, so that a send passes the request, its completion and the abandon
 * token straight to the client's asynchronous send. A failure to build the client is returned as
 * the error.
 */
#include "connector/proxy_transport.hpp"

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

class HttpsTransport final : public ConnectorTransport {
 public:
  Result<std::unique_ptr<Client>> client_for(const Connection& connection) override {
    auto client = build_connector_client(connection);
    if (!client) return fail(std::move(client.error()));
    return std::make_unique<HttpsClient>(std::move(*client));
  }
};

}  // namespace

ConnectorTransport& https_transport() {
  // A function-local static: every caller shares one transport object, built on the first call.
  static HttpsTransport transport;
  return transport;
}

}  // namespace ordalo::connector
