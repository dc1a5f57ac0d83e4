/*
 * Bridges the client's completion callback to a runtime task, so the caller's continuation never
 * runs inside the completing callback.
 */
#include "connector/http/server_calls.hpp"

#include <utility>

namespace ordalo::connector {

void send_then_resume(const ConnectorClient& client, const HttpRequest& request, Runtime& runtime,
                      ReplyArrived arrived) {
  client.send_async(request, [&runtime, arrived = std::move(arrived)](Result<HttpResponse> outcome) mutable {
    std::optional<HttpResponse> reply;
    // Any failed outcome becomes nullopt, with its error dropped.
    if (outcome) reply = std::move(*outcome);
    runtime.detach([arrived = std::move(arrived), reply = std::move(reply)]() mutable { arrived(std::move(reply)); });
  });
}

}  // namespace ordalo::connector
