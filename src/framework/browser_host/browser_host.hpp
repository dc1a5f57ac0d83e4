#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/backend.hpp"

namespace ordalo::framework::browser_host {

struct Options {
  // The TCP port on 127.0.0.1; 0 lets the system choose one.
  std::uint16_t port = 0;
  // Told the port once the host listens, during Backend::start on the main thread.
  std::function<void(std::uint16_t port)> listening;
};

// A backend for page tests that serves the context's asset table over HTTP on 127.0.0.1 to a
// browser, with the headers of the product's asset protocol, and answers the page side of the
// command bridge there:
//   GET  /<asset path>       the asset, or 404
//   POST /__bridge/invoke    the product bridge's message {"token", "name", "args"}, the calling
//                            window named by the X-Ordalo-Window header
//                            -> {"value": …} or {"error": "…"}; the token is not checked
//   GET  /__bridge/events    Server-Sent Events, one {"event", "payload"} message per event
//   GET  /__host/windows     the windows as recorded: state and every request made
//   POST /__host/dialogs     {"answers": [{"dialog": "open"|"save", "file": path or null}]}
//                            queues the answers of the next file dialogs (null: cancelled)
//   GET  /__host/dialogs     the dialogs shown so far, each with the answer it gave
// Windows are not shown anywhere: each one is a record that follows its requests as a window
// manager would, and file dialogs give the answers scripted for them. Tests only; never part of
// the product.
std::unique_ptr<Backend> make_backend(Options options);

}  // namespace ordalo::framework::browser_host
