#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/network.hpp"

// The datagrams of the LAN discovery protocol: the probe a workstation sends to UDP port 4005,
// and the reply in which a practice server names itself and its certificate. A reply counts only
// when it answers this very probe and its certificate hashes to the identifier it names.
namespace ordalo::connector {

// Servers listen for probes on this UDP port.
inline constexpr std::uint16_t kDiscoveryPort = 4005;
// The server's HTTPS port; a reply must name it.
inline constexpr std::uint16_t kConnectorPort = 4004;
// Every probe is exactly this long; a longer reply is refused.
inline constexpr std::size_t kDatagramSize = 3072;
inline constexpr std::string_view kDiscoveryProtocol = "norvi-discovery-v2";

// The four octets in the order they are written in dotted notation.
using platform::Ipv4Address;

// 10/8, 172.16/12 or 192.168/16; loopback and every other address are not private.
bool is_private_ipv4(const Ipv4Address& address);
// Dotted decimal, e.g. "192.168.178.20".
std::string format_ipv4(const Ipv4Address& address);

// "sandbox" or "production", exactly.
bool is_discovery_mode(std::string_view mode);

// One server that answered, as the searches return it.
struct DiscoveredConnector {
  std::string address;    // "https://" + the sender's IPv4 address + ":4004"
  std::string server_id;  // 32 lower-case hexadecimal characters
  std::string ca_pem;     // the certificate exactly as received

  bool operator==(const DiscoveredConnector&) const = default;
};

// 16 bytes of the system's preferred random generator as 32 lower-case hexadecimal characters.
// Every search draws a fresh one, so a late reply to an earlier search is refused; device
// enrolment uses it for its random values as well.
Result<std::string> discovery_nonce();

// The 3072 bytes of the probe: compact JSON with the members protocol, kind, nonce, mode and
// padding in this order, the padding being as many blanks as fill the datagram.
Result<std::string> build_discovery_probe(std::string_view nonce, std::string_view mode);

// The server a reply names, or nullopt when the reply is refused (silently: network input never
// yields a message). `nonce` and `mode` are those of the probe sent, `sender` the address the
// datagram came from; the result's address is always the sender's, never one the reply names.
std::optional<DiscoveredConnector> validate_candidate_packet(std::string_view datagram,
                                                             std::string_view nonce,
                                                             const Ipv4Address& sender,
                                                             std::string_view mode);

}  // namespace ordalo::connector
