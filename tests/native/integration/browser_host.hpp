#pragma once

// The real program on the browser-host backend (the product's dispatcher and services), started
// for a test that needs whole-process behaviour: how it ends, whether its main loop stays free.

#include <chrono>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/http_call.hpp"

namespace ordalo::testing {

class BrowserHost {
 public:
  // Starts the host and waits for its ready line; nullopt (with the reason in `why`) when it
  // does not come.
  static std::optional<BrowserHost> start(std::string& why) {
    auto child = ChildProcess::start({ORDALO_BROWSER_HOST_EXE, "--assets", "web-pages"}, environment_with({}),
                                     ChildProcess::Input::Pipe);
    if (!child) {
      why = child.error();
      return std::nullopt;
    }
    const auto ready = child->read_line(std::chrono::seconds(30));
    const std::string prefix = "browser-host ready ";
    if (!ready || !ready->starts_with(prefix)) {
      why = "no ready line: " + ready.value_or("(none)");
      return std::nullopt;
    }
    return BrowserHost(std::move(*child), ready->substr(prefix.size(), ready->size() - prefix.size() - 1));
  }

  // One bridge call, as the page makes it, with the arguments as JSON text; answers the host's
  // reply body ("" when none came).
  std::string invoke(const std::string& name, const std::string& args = "{}") const {
    const std::string body = R"({"name":")" + name + R"(","args":)" + args + "}";
    return http_call("POST", url_ + "/__bridge/invoke", body,
                     {"Content-Type: application/json", "X-Ordalo-Window: main"})
        .body;
  }

  // Ends the host the ordinary way (its input closes) and waits for its exit.
  ChildProcess::Ended close(std::chrono::seconds limit) {
    child_.close_input();
    return child_.finish(limit);
  }

 private:
  BrowserHost(ChildProcess child, std::string url) : child_(std::move(child)), url_(std::move(url)) {}

  ChildProcess child_;
  std::string url_;
};

}  // namespace ordalo::testing
