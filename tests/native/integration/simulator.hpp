#pragma once

// Access to the practice-server simulator (tools/connector-sim) that scripts/run-integration-tests
// starts in the tests' network namespace: its certificates and its control API.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_call.hpp"

namespace ordalo::testing {

class Simulator {
 public:
  // Present only when the integration environment was set up for this run.
  static std::optional<Simulator> from_environment() {
    const char* state = std::getenv("ORDALO_SIM_STATE_DIR");
    const char* port = std::getenv("ORDALO_SIM_CONTROL_PORT");
    if (state == nullptr || port == nullptr) return std::nullopt;
    return Simulator(state, "127.0.0.1", port);
  }
  // A simulator on another test host, for example the LAN peer of a two-host test.
  static Simulator at(std::filesystem::path state, const std::string& host, const std::string& port) {
    return Simulator(std::move(state), host, port);
  }

  std::string ca_pem() const { return read("ca.pem"); }
  std::string other_ca_pem() const { return read("other-ca.pem"); }

  void reset() const { call("POST", "/__sim/reset", nlohmann::json::object()); }
  void accept_tokens(const std::vector<std::string>& tokens) const {
    call("POST", "/__sim/devices/config", {{"acceptedTokens", tokens}});
  }
  void serve_certificate(const std::string& which) const {
    call("POST", "/__sim/devices/config", {{"certificate", which}});
  }
  // {path, method?, status?, headers?, body?, delayMs?, cut?, times?}
  void script(const nlohmann::json& answer) const { call("POST", "/__sim/script", answer); }
  nlohmann::json requests() const { return call("GET", "/__sim/requests", nullptr); }
  // Replaces the practice data of the model: {practices, users, stations?, …}.
  void load_scenario(const nlohmann::json& scenario) const { call("POST", "/__sim/scenario", scenario); }
  // The next request to the path waits until released; it is then answered as the world stands.
  void hold(const std::string& path) const { call("POST", "/__sim/hold", {{"path", path}}); }
  void release(const std::string& path) const { call("POST", "/__sim/release", {{"path", path}}); }
  nlohmann::json held() const { return call("GET", "/__sim/held", nullptr); }
  // The model's chart sessions [{sessionId, groupId, siteId, userId, station}].
  nlohmann::json sessions() const { return call("GET", "/__sim/sessions", nullptr); }

 private:
  Simulator(std::filesystem::path state, const std::string& host, const std::string& port)
      : state_(std::move(state)), control_("http://" + host + ":" + port) {}

  std::string read(const char* name) const {
    std::ifstream file(state_ / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  nlohmann::json call(const char* method, const std::string& path,
                      const nlohmann::json& body) const {
    const auto answer =
        http_call(method, control_ + path, body.is_null() ? std::nullopt : std::optional(body.dump()));
    EXPECT_EQ(answer.outcome, CURLE_OK) << "simulator control " << path;
    EXPECT_EQ(answer.status, 200) << "simulator control " << path << ": " << answer.body;
    return answer.body.empty() ? nlohmann::json() : nlohmann::json::parse(answer.body);
  }

  std::filesystem::path state_;
  std::string control_;
};

}  // namespace ordalo::testing
