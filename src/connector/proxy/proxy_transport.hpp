#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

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

// The product's transport: build_connector_client and ConnectorClient::send_async on `transfers`,
// with the client and the connections to the saved server kept from one request to the next while
// the connection asked for keeps its endpoint, certificate and token. A client for another one is
// built anew with a pool of its own, and the old pool's connections close.
class HttpsTransport final : public ConnectorTransport {
 public:
  explicit HttpsTransport(TransferLoop& transfers) : transfers_(transfers) {}
  Result<std::unique_ptr<Client>> client_for(const Connection& connection) override;

  // Lets go of the kept connections: none serves another request, and those no exchange runs on
  // close at once. For a logout and any change of the session or the saved connection.
  void forget_connections();

 private:
  // What the kept client serves: compared whole on every request, which costs less than a digest.
  struct ServedConnection {
    std::string endpoint;
    std::string ca_pem;
    std::string token;
    bool serves(const Connection& connection) const {
      return token == connection.token && endpoint == connection.endpoint && ca_pem == connection.ca_pem;
    }
  };

  // Drops the kept client, wiping the token it was kept for; returns the client, to be released
  // after the lock.
  std::shared_ptr<const ConnectorClient> let_go();

  TransferLoop& transfers_;
  // Guards the kept client and what it serves. Held only to look at or swap them; a client let
  // go is released after the lock, since releasing closes its pool's connections.
  std::mutex mutex_;
  ServedConnection kept_for_;
  std::shared_ptr<const ConnectorClient> kept_;
};

}  // namespace ordalo::connector
