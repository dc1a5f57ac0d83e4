#pragma once

#include <functional>
#include <optional>

#include "connector/http/https_client.hpp"
#include "connector/http/transfer_loop.hpp"
#include "core/runtime.hpp"

// How the connector's own checks (health, access probes, enrolment) call a server, in the one
// way the request proxy does too: the exchange runs on the transfer loop and no thread waits for
// it. The step after it runs on a task worker, since it may read the credential store or the
// disk, which the loop's one thread must never wait for.
namespace ordalo::connector {

// What a check needs to call a server; both outlive every call (they belong to the program's
// services).
struct ServerCalls {
  TransferLoop& transfers;
  Runtime& runtime;
};

// The reply once its head has arrived, or nullopt when none came (no connection, TLS or
// certificate failure, time limit).
using ReplyArrived = std::move_only_function<void(std::optional<HttpResponse>)>;

// Sends the request with `client` and returns at once; `arrived` then runs on a task worker of
// `runtime`, never inside this call. When the program shuts down first (the exchange is abandoned
// or the runtime refuses work), `arrived` is dropped uncalled, and with it whatever it holds.
void send_then_resume(const ConnectorClient& client, const HttpRequest& request, Runtime& runtime,
                      ReplyArrived arrived);

}  // namespace ordalo::connector
