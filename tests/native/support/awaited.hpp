#pragma once

// Waiting in a test for what a body hands to its callback later, from whichever thread its work
// ends on. Product code never waits like this: its threads go on with other work meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "connector/http/https_client.hpp"

namespace ordalo::testing {

// Starts the work with a callback and waits up to `limit` for the value it gets. A callback
// dropped uncalled, or never called in time, fails the test and gives T{}.
template <class T, class Start>
T awaited(Start start, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  start(std::move_only_function<void(T)>([promise](T value) { promise->set_value(std::move(value)); }));
  promise.reset();
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << limit.count() << " s";
    return T{};
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    ADD_FAILURE() << "the answer was dropped unsent";
    return T{};
  }
}

// One exchange of the client, waited for.
inline Result<connector::HttpResponse> send_and_wait(const connector::ConnectorClient& client,
                                                     const connector::HttpRequest& request) {
  return awaited<Result<connector::HttpResponse>>(
      [&](auto done) { client.send_async(request, std::move(done)); });
}

}  // namespace ordalo::testing
