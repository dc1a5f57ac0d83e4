// From search to stored connection between two hosts made of network namespaces
// (scripts/run-lan-discovery-test): this PC's server is the simulator on 127.0.0.1:4004, the LAN
// server a second simulator on 10.99.0.2:4004 in the peer, whose discovery responder this test
// starts there with that server's certificate.

#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "connector/connect_connector.hpp"
#include "connector/connector_health.hpp"
#include "connector/connector_status.hpp"
#include "connector/discovery_commands.hpp"
#include "connector/http/https_client.hpp"
#include "connector/discovery/lan_discovery.hpp"
#include "connector/proxy/request_proxy.hpp"
#include "core/runtime.hpp"
#include "integration/connector_fixture.hpp"
#include "support/awaited.hpp"

// environ is passed to posix_spawnp so that nsenter, and the node responder it runs, inherit the
// test's environment.
extern char** environ;

namespace ordalo::connector {
namespace {

namespace fs = std::filesystem;

// The only token the local simulator accepts. The test later checks that it is the only bearer
// that simulator ever received.
const std::string kServiceToken(64, '5');
const std::string kLanServer = "https://10.99.0.2:4004";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// if_nameindex returns a list that ends with index 0, and it is freed after the copy. A null list
// gives an empty result, which makes the interface check in SetUp fail. The names are sorted so
// that the comparison does not depend on interface order.
std::vector<std::string> sorted_interface_names() {
  std::vector<std::string> names;
  struct if_nameindex* list = ::if_nameindex();
  if (list == nullptr) return names;
  for (const struct if_nameindex* entry = list; entry->if_index != 0; ++entry) names.push_back(entry->if_name);
  ::if_freenameindex(list);
  std::ranges::sort(names);
  return names;
}

class ConnectOverLan : public testing::ConnectorWorld {
 protected:
  void SetUp() override {
    const char* peer = std::getenv("ORDALO_LAN_PEER_PID");
    const char* lan_sim = std::getenv("ORDALO_LAN_SIM_STATE_DIR");
    if (peer == nullptr || lan_sim == nullptr) GTEST_SKIP() << "run by scripts/run-lan-discovery-test";
    // The search probes every private subnet here: only the loopback and the test's own veth
    // may exist, or a probe could reach a real network.
    ASSERT_EQ(sorted_interface_names(), (std::vector<std::string>{"lo", "v0"}));
    // The base SetUp may skip the test, so the method returns before any peer or simulator set-up
    // runs.
    ConnectorWorld::SetUp();
    if (IsSkipped()) return;
    lan_ca_ = read_text(fs::path(lan_sim) / "ca.pem");
    trust_file(simulator().ca_pem());
    service_token(kServiceToken);
    simulator().accept_tokens({kServiceToken});
    start_responder(peer);
  }

  // The responder is stopped with SIGTERM and then waited for, so that it is reaped before its
  // work folder is removed.
  void TearDown() override {
    if (responder_ > 0) {
      ::kill(responder_, SIGTERM);
      ::waitpid(responder_, nullptr, 0);
    }
    if (!work_.empty()) fs::remove_all(work_);
    ConnectorWorld::TearDown();
  }

  // The LAN server answers every probe with its certificate.
  void start_responder(std::string peer) {
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable array and not a
    // literal.
    char pattern[] = "/tmp/ordalo-connect-lan-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
    // The responder writes readyFile once it is listening, and its one configured reply carries
    // the LAN server's certificate.
    const nlohmann::json config = {{"readyFile", (work_ / "ready").string()},
                                   {"replies", {{{"caPem", lan_ca_}, {"times", 1}}}}};
    std::ofstream(work_ / "responder.json") << config.dump();
    // nsenter runs node inside the peer's network namespace, where the LAN server lives.
    std::vector<std::string> argv = {"nsenter", "--target", peer, "--net", "--", "node",
                                     ORDALO_SOURCE_DIR "/tools/connector-sim/discovery-responder.mjs",
                                     "--config", (work_ / "responder.json").string()};
    std::vector<char*> args;
    // The pointers point into the argv strings, which stay alive until posix_spawnp has returned.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ASSERT_EQ(::posix_spawnp(&responder_, "nsenter", nullptr, nullptr, args.data(), environ), 0);
    // Polls every 20 ms for the ready file. A nonzero waitpid result means the responder has
    // already ended, and after 10 s the test gives up.
    for (int waited_ms = 0; !fs::exists(work_ / "ready"); waited_ms += 20) {
      ASSERT_EQ(::waitpid(responder_, nullptr, WNOHANG), 0) << "the responder ended early";
      ASSERT_LT(waited_ms, 10'000) << "the responder was not ready";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The real search and health check, with the test's own store and lists.
  DiscoveryServices discovery() {
    return DiscoveryServices{
        .search_lan = [](std::string_view mode) { return search_lan_connectors(mode); },
        .probe_at = probe_connector_at,
        .check_this_pc = [this](std::string_view endpoint, EndpointChecked done) {
          check_connector_health(endpoint, lock_, calls_, std::move(done));
        },
        .store = lock_,
        .candidates = candidates_,
        .runtime = runtime_,
    };
  }
  // Every connect shares the same lock, candidates, pending list and session, so a candidate found
  // by discover_connectors can be connected by its id.
  ConnectServices connecting() {
    return ConnectServices{
        .link = https_connect_services(calls_, lock_, candidates_, pending_, session_).link,
        .check_direct = [this](std::string_view endpoint, DirectChecked done) {
          check_connector_health(endpoint, lock_, calls_, std::move(done));
        },
        .store = lock_,
        .candidates = candidates_,
        .pending = pending_,
        .session = session_,
    };
  }

  // Waits for one connect_connector answer, without asking to replace a certificate.
  Result<json::Record> connect(const std::string& id, bool trust_confirmed) {
    const ConnectArguments arguments{.id = id, .trust_confirmed = trust_confirmed, .replace_certificate = std::nullopt};
    return testing::awaited<Result<json::Record>>(
        [&](ConnectDone done) { connect_connector(arguments, connecting(), std::move(done)); });
  }

  std::string lan_ca_;
  fs::path work_;
  pid_t responder_ = 0;
  LanCandidates candidates_;
  PendingDeviceConnections pending_;
  session::SessionState session_;
};

TEST_F(ConnectOverLan, DiscoverListsBothServersAndTheLanServerIsConnectedAndReached) {
  auto found = testing::awaited<Result<json::Record>>(
      [&](DiscoveryDone done) { discover_connectors(discovery(), std::move(done)); });
  ASSERT_TRUE(found) << found.error();
  // Two servers are found: this PC's comes first, then the LAN server, which needs explicit trust.
  ASSERT_EQ(found->size(), 2u) << json::write(*found);
  EXPECT_EQ((*found)[0]["id"], "https://127.0.0.1:4004");
  EXPECT_EQ((*found)[0]["name"], "Ordalo auf diesem PC");
  const auto& lan = (*found)[1];
  EXPECT_EQ(lan["address"], kLanServer);
  EXPECT_EQ(lan["name"], "Ordalo im Praxisnetz");
  EXPECT_EQ(lan["requiresTrust"], true);

  const std::string id = lan["id"];
  // Without trust_confirmed the LAN server is refused with the trust message. With it, the
  // connection is stored together with the LAN CA and an enrolled device, and the session epoch
  // becomes 1.
  EXPECT_EQ(connect(id, false).error(),
            "Bitte diesem Server einmal ausdrücklich vertrauen.");
  auto connected = connect(id, true);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["id"], kLanServer);
  EXPECT_EQ((*connected)["deviceLoginFirst"], true);

  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->endpoint, kLanServer);
  EXPECT_EQ(stored->ca_pem, lan_ca_);
  EXPECT_TRUE(stored->enrolled_device);
  EXPECT_EQ(session_.epoch(), 1u);

  // The LAN server now takes this device's token, over its pinned certificate.
  auto client = build_connector_client(*stored, transfers_);
  ASSERT_TRUE(client) << client.error();
  auto reply = testing::send_and_wait(*client, device_access_request(*stored));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // This PC's server never saw the device token.
  for (const auto& bearer : bearer_tokens_received()) EXPECT_EQ(bearer, "Bearer " + kServiceToken);

  // The pages' road reaches the stored server too, with the device's token.
  const auto lan_server = testing::Simulator::at(std::getenv("ORDALO_LAN_SIM_STATE_DIR"), "10.99.0.2", "4100");
  lan_server.script({{"path", "/v1/t2med/practice"}, {"status", 200}, {"body", {{"practice", "lan"}}}});
  std::promise<Result<json::Record>> answered;
  auto answer = answered.get_future();
  const ProxyServices services{session_, lock_, no_gdt_import_, https_, TimeScale{},
                               [this](std::move_only_function<void()> work) { runtime_.detach(std::move(work)); }};
  connector_request("/v1/t2med/practice", std::nullopt,
                    [&answered](Result<json::Record> result) { answered.set_value(std::move(result)); }, services);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto practice = answer.get();
  ASSERT_TRUE(practice) << practice.error();
  EXPECT_EQ(json::write(*practice), R"({"practice":"lan"})");
  const auto last = lan_server.requests().back();
  EXPECT_EQ(last["path"], "/v1/t2med/practice");
  // The LAN server's last request carries the stored device token, not the service token.
  EXPECT_EQ(last["headers"]["authorization"], "Bearer " + stored->token);
}

}  // namespace
}  // namespace ordalo::connector
