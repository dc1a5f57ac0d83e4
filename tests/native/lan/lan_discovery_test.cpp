// Real probes and replies between two hosts made of network namespaces:
// scripts/run-lan-discovery-test makes this side (lo, v0 = 10.99.0.1/24) and a peer (v1
// = 10.99.0.2/24, with 10.99.0.3 to 10.99.0.40 as further addresses) and names the peer by
// ORDALO_LAN_PEER_PID. Each test starts the discovery responder (tools/connector-sim) in the peer
// with the replies it needs.

#include "connector/discovery/lan_discovery.hpp"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificate.hpp"

extern char** environ;

namespace ordalo::connector {
namespace {

namespace fs = std::filesystem;

// Every interface of this namespace by name, and its IPv4 addresses as "name address".
std::set<std::string> interface_names() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return names;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    names.insert(entry->ifa_name);
  ::freeifaddrs(list);
  return names;
}
std::set<std::string> ipv4_addresses() {
  std::set<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    Ipv4Address octets{};
    std::memcpy(octets.data(), &address.sin_addr.s_addr, octets.size());
    addresses.insert(std::string(entry->ifa_name) + " " + format_ipv4(octets));
  }
  ::freeifaddrs(list);
  return addresses;
}

struct Reply {
  const testing::TestCertificate* certificate;
  std::string from;  // "ADDRESS:PORT", or empty for the responder's listening socket
  int times = 1;
};

class LanDiscoveryBetweenHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* peer = std::getenv("ORDALO_LAN_PEER_PID");
    if (peer == nullptr) GTEST_SKIP() << "run by scripts/run-lan-discovery-test";
    peer_ = peer;
    // The probes go to every private subnet of this namespace: it must hold nothing but the
    // loopback and the test's own veth, or they could reach a real network.
    ASSERT_EQ(interface_names(), (std::set<std::string>{"lo", "v0"}));
    ASSERT_EQ(ipv4_addresses(), (std::set<std::string>{"lo 127.0.0.1", "v0 10.99.0.1"}));
    char pattern[] = "/tmp/ordalo-lan-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
  }

  void TearDown() override {
    if (responder_ > 0) {
      ::kill(responder_, SIGTERM);
      ::waitpid(responder_, nullptr, 0);
    }
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Starts the responder in the peer namespace and waits until its sockets are bound.
  void start_responder(const std::vector<Reply>& replies) {
    nlohmann::json config = {{"readyFile", (work_ / "ready").string()},
                             {"replies", nlohmann::json::array()}};
    for (const Reply& reply : replies) {
      nlohmann::json entry = {{"caPem", reply.certificate->pem}, {"times", reply.times}};
      if (!reply.from.empty()) entry["from"] = reply.from;
      config["replies"].push_back(entry);
    }
    const fs::path config_file = work_ / "responder.json";
    std::ofstream(config_file) << config.dump();

    const std::string script = ORDALO_SOURCE_DIR "/tools/connector-sim/discovery-responder.mjs";
    std::vector<std::string> argv = {"nsenter", "--target", peer_,
                                     "--net",   "--",       "node",
                                     script,    "--config", config_file.string()};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ASSERT_EQ(::posix_spawnp(&responder_, "nsenter", nullptr, nullptr, args.data(), environ), 0);

    for (int waited_ms = 0; !fs::exists(work_ / "ready"); waited_ms += 20) {
      ASSERT_EQ(::waitpid(responder_, nullptr, WNOHANG), 0) << "the responder ended early";
      ASSERT_LT(waited_ms, 10'000) << "the responder was not ready";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static DiscoveredConnector server(const std::string& host,
                                    const testing::TestCertificate& certificate) {
    return {"https://" + host + ":4004", testing::discovery_identifier_of(certificate.der),
            certificate.pem};
  }

  const testing::TestCertificate server_certificate_ = testing::make_test_certificate("server");
  const testing::TestCertificate other_certificate_ = testing::make_test_certificate("other");

 private:
  std::string peer_;
  fs::path work_;
  pid_t responder_ = 0;
};

TEST_F(LanDiscoveryBetweenHosts, BroadcastSearchFindsTheServerOnTheOtherHostOnce) {
  start_responder({{&server_certificate_, "", 2}});

  const auto found = search_lan_connectors("production");

  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::vector{server("10.99.0.2", server_certificate_)});
}

TEST_F(LanDiscoveryBetweenHosts, BroadcastSearchStopsAtTheThirtySecondServer) {
  std::vector<Reply> replies;
  std::vector<DiscoveredConnector> expected;
  for (int host = 3; host <= 35; ++host) {
    const std::string address = "10.99.0." + std::to_string(host);
    replies.push_back({&server_certificate_, address + ":0"});
    if (expected.size() < kMaxServers) expected.push_back(server(address, server_certificate_));
  }
  start_responder(replies);

  const auto found = search_lan_connectors("sandbox");

  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, expected);
}

TEST_F(LanDiscoveryBetweenHosts, TypedCheckTakesTheReplyFromTheTypedAddressAndDiscoveryPort) {
  // The replies a check must ignore arrive first.
  start_responder({{&other_certificate_, "10.99.0.3:4005"},
                   {&other_certificate_, "10.99.0.2:4015"},
                   {&server_certificate_, ""}});

  const auto found = probe_connector_at(" 10.99.0.2 ", "production");

  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::vector{server("10.99.0.2", server_certificate_)});
}

TEST_F(LanDiscoveryBetweenHosts, TypedCheckWithoutAValidReplyGivesAnEmptyList) {
  start_responder(
      {{&other_certificate_, "10.99.0.3:4005"}, {&other_certificate_, "10.99.0.2:4015"}});

  const auto found = probe_connector_at("10.99.0.2", "production");

  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace ordalo::connector
