#pragma once

#include <memory>
#include <stop_token>

#include "connector/store/connection_format.hpp"
#include "connector/http/https_client.hpp"
#include "core/result.hpp"

// How the request proxy reaches the practice server: in the product the HTTPS client on the
// program's transfer loop; in tests a recorder that answers as the test says.
namespace ordalo::connector {

class ConnectorTransport {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // Starts one exchange and returns without waiting; ConnectorClient::send_async describes
    // when and where `done` runs and what abandoning does.
    virtual void send(const HttpRequest& request, HttpCompletion done, std::stop_token abandon) = 0;
  };

  virtual ~ConnectorTransport() = default;
  // The client for the connection, or the text of build_connector_client.
  virtual Result<std::unique_ptr<Client>> client_for(const Connection& connection) = 0;
};

// The product's transport: build_connector_client and ConnectorClient::send_async on `transfers`.
class HttpsTransport final : public ConnectorTransport {
 public:
  explicit HttpsTransport(TransferLoop& transfers) : transfers_(transfers) {}
  Result<std::unique_ptr<Client>> client_for(const Connection& connection) override;

 private:
  TransferLoop& transfers_;
};

}  // namespace ordalo::connector
