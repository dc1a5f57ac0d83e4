/*
 * Tests the LAN discovery steps that can be checked without traffic: which destinations a
 * broadcast search targets, how a typed address is read, which mode and interface errors stop a
 * search, and which reply packets are taken. Interface rows are built from dotted text through
 * inet_pton. Replies are JSON packets carrying a protocol tag, kind, nonce, mode, a server id
 * derived from a test certificate, a port and the PEM.
 */
#include "connector/discovery/lan_discovery.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_certificate.hpp"
#include "core/json.hpp"

// Everything here stays off the network: the searches are only run on paths that end before a
// socket is opened, and replies are handed over as bytes.
namespace ordalo::connector {
namespace {

// A fixed 32-hex-character nonce; a reply must carry it, and the typed-check case with a different
// nonce is refused.
const std::string kSearchNonce = "00112233445566778899aabbccddeeff";

Ipv4Address ip(const char* dotted) {
  Ipv4Address address{};
  // inet_pton writes the four address bytes and returns 1 on success. A malformed literal fails
  // the current test and leaves the address zeroed.
  EXPECT_EQ(::inet_pton(AF_INET, dotted, address.data()), 1) << dotted;
  return address;
}
std::vector<Ipv4Address> ips(std::initializer_list<const char*> dotted) {
  std::vector<Ipv4Address> out;
  for (const char* one : dotted) out.push_back(ip(one));
  return out;
}

// connected defaults to true, so only the disconnected case has to say otherwise.
InterfaceAddress row(unsigned index, const char* address, const char* mask, bool connected = true) {
  return {.index = index, .address = ip(address), .mask = ip(mask), .connected = connected};
}

// ---- destinations of the broadcast search ----

TEST(LanDiscoveryTargets, ProbesTheOwnAddressAndTheBroadcastAddressOfEachUsableSubnet) {
  struct Case {
    const char* name;
    InterfaceAddress row;
    std::vector<Ipv4Address> targets;
  };
  const std::vector<Case> cases = {
      {"/24", row(2, "192.168.1.5", "255.255.255.0"), ips({"192.168.1.5", "192.168.1.255"})},
      {"/8", row(2, "10.1.2.3", "255.0.0.0"), ips({"10.1.2.3", "10.255.255.255"})},
      {"/12", row(2, "172.20.0.9", "255.240.0.0"), ips({"172.20.0.9", "172.31.255.255"})},
      {"/30", row(2, "192.168.7.1", "255.255.255.252"), ips({"192.168.7.1", "192.168.7.3"})},
      {"/31", row(2, "192.168.1.4", "255.255.255.254"), {}},
      {"/32", row(2, "192.168.1.5", "255.255.255.255"), {}},
      {"/0", row(2, "192.168.1.5", "0.0.0.0"), {}},
      {"mask with a gap", row(2, "192.168.1.5", "255.0.255.0"), {}},
      {"network address", row(2, "10.0.0.0", "255.0.0.0"), {}},
      {"broadcast address", row(2, "192.168.1.255", "255.255.255.0"), {}},
      {"network not private", row(2, "172.16.5.5", "255.224.0.0"), {}},
      {"broadcast not private", row(2, "192.168.1.5", "255.254.0.0"), {}},
      {"loopback", row(1, "127.0.0.1", "255.0.0.0"), {}},
      {"carrier-grade NAT", row(2, "100.64.0.1", "255.192.0.0"), {}},
      {"public", row(2, "192.0.2.2", "255.255.255.0"), {}},
      {"disconnected", row(2, "192.168.1.5", "255.255.255.0", false), {}},
      {"no interface index", row(0, "192.168.1.5", "255.255.255.0"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect_discovery_targets(std::vector{c.row}), c.targets);
  }
}

TEST(LanDiscoveryTargets, NamesEachDestinationOnceInRowOrder) {
  const std::vector rows = {
      row(1, "127.0.0.1", "255.0.0.0"), row(2, "192.168.1.5", "255.255.255.0"),
      row(3, "10.0.0.7", "255.255.0.0"),
      row(4, "192.168.1.6", "255.255.255.0"),  // the same subnet on another interface
  };
  EXPECT_EQ(collect_discovery_targets(rows),
            ips({"192.168.1.5", "192.168.1.255", "10.0.0.7", "10.0.255.255", "192.168.1.6"}));
}

TEST(LanDiscoveryTargets, TakesAtMostSixteenInterfaces) {
  // Seventeen interfaces in one subnet: each adds one destination, so only the interface cap
  // can stop the seventeenth.
  std::vector<InterfaceAddress> rows;
  std::vector<Ipv4Address> expected;
  for (unsigned index = 1; index <= 17; ++index) {
    const std::string address = "10.0.0." + std::to_string(index);
    rows.push_back(row(index, address.c_str(), "255.255.255.0"));
    // Each of the first sixteen interfaces adds its own address, and the shared broadcast is added
    // once, after the first.
    if (index <= 16) expected.push_back(ip(address.c_str()));
    if (index == 1) expected.push_back(ip("10.0.0.255"));
  }
  // A further address of an interface already taken still counts.
  rows.push_back(row(3, "10.0.0.100", "255.255.255.0"));
  expected.push_back(ip("10.0.0.100"));

  const auto targets = collect_discovery_targets(rows);
  // Sixteen interface addresses, one shared broadcast and the extra address of interface 3 make
  // 18.
  EXPECT_EQ(targets.size(), 18u);
  EXPECT_EQ(targets, expected);
}

TEST(LanDiscoveryTargets, TakesAtMostThirtyTwoDestinations) {
  // One interface, fifteen subnets: 30 destinations.
  std::vector<InterfaceAddress> rows;
  std::vector<Ipv4Address> expected;
  for (int subnet = 1; subnet <= 15; ++subnet) {
    const std::string prefix = "10.0." + std::to_string(subnet) + ".";
    rows.push_back(row(1, (prefix + "5").c_str(), "255.255.255.0"));
    expected.push_back(ip((prefix + "5").c_str()));
    expected.push_back(ip((prefix + "255").c_str()));
  }
  rows.push_back(row(1, "10.0.1.6", "255.255.255.0"));   // one more: 31
  rows.push_back(row(1, "10.0.16.5", "255.255.255.0"));  // two more would make 33: skipped
  rows.push_back(row(1, "10.0.1.7", "255.255.255.0"));   // one more: 32
  rows.push_back(row(1, "10.0.2.8", "255.255.255.0"));   // one more would make 33: skipped
  expected.push_back(ip("10.0.1.6"));
  expected.push_back(ip("10.0.1.7"));

  // The cap skips rows that would overflow but keeps going, so later rows that need only one slot
  // still fit.
  EXPECT_EQ(collect_discovery_targets(rows), expected);
}

// ---- typed addresses ----

TEST(LanDiscoveryTypedAddress, ReadsOnlyPrivateDottedDecimalAddresses) {
  struct Case {
    const char* typed;
    std::optional<Ipv4Address> address;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", ip("10.0.0.7")},
      {" 10.0.0.7 ", ip("10.0.0.7")},
      {"\t192.168.178.65\r\n", ip("192.168.178.65")},
      {"\u00A010.0.0.7\u3000", ip("10.0.0.7")},
      {"172.16.0.1", ip("172.16.0.1")},
      {"172.31.255.255", ip("172.31.255.255")},
      {"192.168.178.065", std::nullopt},
      {"010.0.0.7", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"172.32.0.1", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"100.64.0.1", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.7.1", std::nullopt},
      {"10.0.0.", std::nullopt},
      {"10..0.7", std::nullopt},
      {"+10.0.0.7", std::nullopt},
      {"10.0.0.7 x", std::nullopt},
      {"10.0 .0.7", std::nullopt},
      {"0x0a.0.0.1", std::nullopt},
      {"10.0.0.7/24", std::nullopt},
      {"10.0.0.7:4004", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    EXPECT_EQ(read_typed_private_ipv4(c.typed), c.address);
  }
}

TEST(LanDiscoveryTypedAddress, CheckRefusesWhatIsNotAPrivateAddressBeforeSending) {
  // Every address the reader refuses gets the same prompt. A mode that differs only in letter case
  // gets a different parameter error, so the mode is matched exactly.
  for (const char* typed : {"192.168.178.065", "10.0.0.256", "172.32.0.1", "127.0.0.1", ""}) {
    SCOPED_TRACE(typed);
    const auto checked = probe_connector_at(typed, "production");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.");
  }
  const auto wrong_mode = probe_connector_at("10.0.0.7", "Production");
  ASSERT_FALSE(wrong_mode);
  EXPECT_EQ(wrong_mode.error(), "Ungültige LAN-Suchparameter.");
}

// ---- the broadcast search up to its first socket ----

TEST(LanDiscoverySearch, RefusesAModeOutsideTheProtocolBeforeReadingInterfaces) {
  bool read = false;
  // The callback reads the interface table; read staying false shows that the mode is refused
  // before any interface is read.
  const auto found = search_lan_connectors("Production", [&read] {
    read = true;
    return std::optional<std::vector<InterfaceAddress>>(std::vector<InterfaceAddress>{});
  });
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Ungültiger LAN-Suchmodus.");
  EXPECT_FALSE(read);
}

TEST(LanDiscoverySearch, ReportsAnUnreadableOrUnusableInterfaceTable) {
  // An empty optional from the reader is reported as an unreadable table. A table whose rows all
  // yield no destination (loopback, /32, shared) gives a separate error, and "sandbox" gets that
  // far, so it passes the mode check.
  const auto unreadable = search_lan_connectors(
      "production", [] { return std::optional<std::vector<InterfaceAddress>>(); });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "LAN-Interfaces konnten nicht gelesen werden.");

  const auto unusable = search_lan_connectors("sandbox", [] {
    return std::optional(std::vector{row(1, "127.0.0.1", "255.0.0.0"),
                                     row(2, "192.168.1.5", "255.255.255.255"),
                                     row(3, "100.64.0.1", "255.192.0.0")});
  });
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), "Kein geeignetes privates LAN-Interface gefunden.");
}

// ---- which replies count ----

class LanDiscoveryReplies : public ::testing::Test {
 protected:
  // Builds a well-formed candidate packet with the fixed nonce, production mode, port 4004 and a
  // server id derived from the certificate's DER. Only the certificate differs between calls.
  static std::string reply(const testing::TestCertificate& certificate) {
    json::Record packet;
    packet["protocol"] = "norvi-discovery-v2";
    packet["kind"] = "candidate";
    packet["nonce"] = kSearchNonce;
    packet["mode"] = "production";
    packet["serverId"] = testing::discovery_identifier_of(certificate.der);
    packet["port"] = 4004;
    packet["caPem"] = certificate.pem;
    return json::write(packet);
  }
  // The entry a reply is expected to become: the sender's address with the packet's port 4004, the
  // same derived id and the PEM.
  static DiscoveredConnector server(const char* address,
                                    const testing::TestCertificate& certificate) {
    return {address, testing::discovery_identifier_of(certificate.der), certificate.pem};
  }

  const testing::TestCertificate first_ = testing::make_test_certificate("first");
  const testing::TestCertificate second_ = testing::make_test_certificate("second");
  std::vector<DiscoveredConnector> found_;
};

TEST_F(LanDiscoveryReplies, SearchKeepsOneServerPerSenderAddress) {
  // add_search_reply reports whether it added an entry. The first reply from a sender is kept, any
  // later one from the same address is refused even with another certificate, a loopback sender is
  // refused, and a new private sender is added.
  EXPECT_TRUE(add_search_reply(found_, reply(first_), ip("192.168.1.20"), kSearchNonce, "production"));
  EXPECT_FALSE(add_search_reply(found_, reply(first_), ip("192.168.1.20"), kSearchNonce, "production"));
  EXPECT_FALSE(add_search_reply(found_, reply(second_), ip("192.168.1.20"), kSearchNonce, "production"));
  EXPECT_FALSE(add_search_reply(found_, reply(second_), ip("127.0.0.1"), kSearchNonce, "production"));
  EXPECT_TRUE(add_search_reply(found_, reply(second_), ip("10.0.0.9"), kSearchNonce, "production"));

  EXPECT_EQ(found_, (std::vector{server("https://192.168.1.20:4004", first_),
                                 server("https://10.0.0.9:4004", second_)}));
}

TEST_F(LanDiscoveryReplies, TypedCheckTakesOnlyTheTypedAddressAndTheDiscoveryPort) {
  const Ipv4Address typed = ip("10.0.0.7");
  // Refused in turn: a different sender address, source port 4015, and a different nonce. Only the
  // typed address from port 4005 with the search nonce is taken, and the stored endpoint still
  // uses the packet's port 4004.
  EXPECT_FALSE(
      add_typed_reply(found_, reply(second_), {ip("10.0.0.8"), 4005}, typed, kSearchNonce, "production"));
  EXPECT_FALSE(add_typed_reply(found_, reply(second_), {typed, 4015}, typed, kSearchNonce, "production"));
  EXPECT_FALSE(add_typed_reply(found_, reply(second_), {typed, 4005}, typed, std::string(32, 'e'),
                               "production"));
  EXPECT_TRUE(add_typed_reply(found_, reply(first_), {typed, 4005}, typed, kSearchNonce, "production"));

  EXPECT_EQ(found_, std::vector{server("https://10.0.0.7:4004", first_)});
}

}  // namespace
}  // namespace ordalo::connector
