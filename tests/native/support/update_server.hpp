#pragma once

// The update-server simulator (tools/update-sim) for tests: started in the test's network
// namespace with a minisign key pair the test makes, driven through its control API.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/http_call.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::testing {

class UpdateServer {
 public:
  UpdateServer() : keys_(folder_.path()) {
    auto child = ChildProcess::start(
        {"/usr/bin/env", "node", ORDALO_SOURCE_DIR "/tools/update-sim/server.mjs", "--state-dir",
         (folder_.path() / "state").string(), "--secret-key", keys_.secret_key.string()},
        environment_with({}));
    if (!child) throw std::runtime_error(child.error());
    process_.emplace(std::move(*child));
    const auto ready = folder_.path() / "state" / "ready.json";
    for (int i = 0; i < 300 && !std::filesystem::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The file is written in one piece, but may be seen empty for a moment.
    for (int i = 0; i < 100 && read_file(ready).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto origins = nlohmann::json::parse(read_file(ready));
    primary_ = origins["primary"];
    legacy_ = origins["legacy"];
    control_ = "http://127.0.0.1:" + std::to_string(origins["control"].get<int>());
  }

  const std::string& primary() const { return primary_; }
  const std::string& legacy() const { return legacy_; }
  std::filesystem::path ca_file() const { return folder_.path() / "state" / "ca.pem"; }
  const MinisignKeys& keys() const { return keys_; }

  // {version, size?, signing?, packageFile?, chunkSize?, chunkDelayMs?}
  nlohmann::json publish(const nlohmann::json& release) const { return call("POST", "/__update/release", release); }
  void feed_url(const std::string& form) const { call("POST", "/__update/feed", {{"url", form}}); }
  // {origin, on?, kind, status?}
  void fault(const nlohmann::json& fault) const { call("POST", "/__update/fault", fault); }
  void reset() const { call("POST", "/__update/reset", nlohmann::json::object()); }
  // "origin path" of every request, in arrival order.
  std::vector<std::string> requests() const {
    std::vector<std::string> seen;
    for (const auto& request : call("GET", "/__update/requests", nullptr)) {
      seen.push_back(request["origin"].get<std::string>() + " " + request["path"].get<std::string>());
    }
    return seen;
  }

 private:
  nlohmann::json call(const char* method, const std::string& path, const nlohmann::json& body) const {
    const auto answer =
        http_call(method, control_ + path, body.is_null() ? std::nullopt : std::optional(body.dump()));
    if (!answer.ok()) throw std::runtime_error("update simulator: " + path + " " + answer.body);
    return nlohmann::json::parse(answer.body);
  }

  TempDir folder_;
  MinisignKeys keys_;
  std::optional<ChildProcess> process_;
  std::string primary_, legacy_, control_;
};

}  // namespace ordalo::testing
