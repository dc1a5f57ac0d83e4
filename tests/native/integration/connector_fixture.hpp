#pragma once

// The world of one connector integration test: the simulator reset, a ProgramData folder of its
// own, and a credential store in memory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "connector/store/connection_format.hpp"
#include "support/no_gdt_import.hpp"
#include "support/memory_credential_store.hpp"
#include "connector/proxy/proxy_transport.hpp"
#include "connector/store/saved_connection.hpp"
#include "connector/http/server_calls.hpp"
#include "connector/http/transfer_loop.hpp"
#include "core/runtime.hpp"
#include "simulator.hpp"

namespace ordalo::testing {

// A JSON file of the tests' fixtures, such as a scenario for the simulator.
inline nlohmann::json read_json_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

class ConnectorWorld : public ::testing::Test {
 protected:
  // Only a guard against a hang: every answer the tests wait for comes far sooner.
  static constexpr std::chrono::seconds kAnswerGuard{30};

  void SetUp() override {
    auto simulator = Simulator::from_environment();
    if (!simulator) GTEST_SKIP() << "run by scripts/run-integration-tests";
    simulator_.emplace(std::move(*simulator));
    simulator_->reset();
    char pattern[] = "/tmp/ordalo-programdata-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    program_data_ = pattern;
    ::setenv("ProgramData", program_data_.c_str(), 1);
  }

  void TearDown() override {
    ::unsetenv("ProgramData");
    if (!program_data_.empty()) std::filesystem::remove_all(program_data_);
  }

  const Simulator& simulator() const { return *simulator_; }

  void write_program_data(const std::string& relative, const std::string& content) {
    const auto file = program_data_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  void trust_file(const std::string& pem) { write_program_data("NORVI/config/connector-ca.pem", pem); }
  void service_token(const std::string& token, const char* file = "NORVI/config/service.json") {
    write_program_data(file, R"({"NORVI_CONNECTOR_TOKEN":")" + token + R"("})");
  }

  void save(const connector::Connection& connection) {
    auto held = lock_.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(connector::store_connection(*held, connection));
  }
  std::optional<connector::Connection> saved() {
    auto loaded = connector::load_saved_connection(lock_);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }

  // Every Authorization header the simulator received, in order.
  std::vector<std::string> bearer_tokens_received() const {
    std::vector<std::string> tokens;
    for (const auto& request : simulator().requests()) {
      const auto header = request["headers"].find("authorization");
      if (header != request["headers"].end()) tokens.push_back(header->get<std::string>());
    }
    return tokens;
  }

  connector::MemoryCredentialStore* memory_ = new connector::MemoryCredentialStore;
  connector::ConnectionStoreLock lock_{std::unique_ptr<connector::CredentialStore>(memory_)};
  connector::TransferLoop transfers_;
  connector::HttpsTransport https_{transfers_};
  testing::NoGdtImport no_gdt_import_;
  // Destroyed first: its work ends before the store and the loop go.
  Runtime runtime_{2, 4};
  const connector::ServerCalls calls_{.transfers = transfers_, .runtime = runtime_};

 private:
  std::optional<Simulator> simulator_;
  std::filesystem::path program_data_;
};

}  // namespace ordalo::testing
