#pragma once

#include <memory>
#include <mutex>
#include <stop_token>

#include "connector/store/connection_format.hpp"
#include "connector/http/https_client.hpp"
#include "core/crypto.hpp"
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

// The product's transport: build_connector_client and ConnectorClient::send_async on `transfers`,
// with the connections to the saved server kept open from one request to the next while the
// connection asked for keeps its endpoint, certificate and token. A client for another one gets
// a new pool, and the old pool's connections close.
class HttpsTransport final : public ConnectorTransport {
 public:
  explicit HttpsTransport(TransferLoop& transfers) : transfers_(transfers) {}
  Result<std::unique_ptr<Client>> client_for(const Connection& connection) override;

  // Lets go of the kept connections: none serves another request, and those no exchange runs on
  // close at once. For a logout and any change of the session or the saved connection.
  void forget_connections();

 private:
  std::shared_ptr<ConnectionPool> pool_for(const Connection& connection);

  TransferLoop& transfers_;
  // Guards the pool and the digest of the connection it serves. Held only to look at or swap
  // them; a pool let go is released after the lock, since releasing closes its connections.
  std::mutex mutex_;
  crypto::Digest kept_for_{};
  std::shared_ptr<ConnectionPool> kept_;
};

}  // namespace ordalo::connector
