#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "connector/discovery/discovery_packet.hpp"
#include "core/result.hpp"
#include "platform/network.hpp"
#include "platform/udp_socket.hpp"

// Finding practice servers on the local networks: one probe to every private IPv4 subnet this
// workstation is attached to, or to one address the user typed, and the replies that answer it.
// Every call is a plain blocking function (about 2 s at the most) without shared state; the
// discovery commands run it on the runtime's pool for blocking work. Failures are German
// sentences for the page; no answer is no failure but an empty list.
namespace ordalo::connector {

// A search lasts this long from the moment its probe is built.
inline constexpr std::chrono::seconds kSearchTime{2};
// Upper bound of each send's write time-out.
inline constexpr std::chrono::milliseconds kSendTimeLimit{200};
// Upper bound of the pause after a receive round that found nothing.
inline constexpr std::chrono::milliseconds kReceivePause{5};
// Destination addresses of one broadcast search.
inline constexpr std::size_t kMaxTargets = 32;
// Distinct interfaces that contribute destination addresses.
inline constexpr std::size_t kMaxInterfaces = 16;
// Servers one broadcast search accepts.
inline constexpr std::size_t kMaxServers = 32;
// Received datagrams and counted receive errors one search handles: a flood cannot keep it busy.
inline constexpr std::size_t kMaxDatagramsHandled = 256;

using platform::InterfaceAddress;

// The machine's interface addresses, or nullopt when they cannot be read.
using InterfaceReader = std::function<std::optional<std::vector<InterfaceAddress>>()>;

// The destinations of a broadcast search, in the order of the rows: for each usable row its own
// address, then its subnet's broadcast address, each once. A row is usable when it is connected,
// has an index, its address, network and broadcast addresses are private, its mask is a prefix of
// /1 to /30, and its address is neither the network nor the broadcast address; at most
// kMaxInterfaces interfaces and kMaxTargets destinations are taken.
std::vector<Ipv4Address> collect_discovery_targets(std::span<const InterfaceAddress> rows);

// The typed text as a private IPv4 address: whitespace at both ends is ignored, the rest must be
// four decimal parts 0 to 255 without leading zeros. Anything else gives nullopt.
std::optional<Ipv4Address> read_typed_private_ipv4(std::string_view typed);

using platform::Ipv4Sender;

// A reply to a broadcast search: appends the server it names unless the reply is refused or a
// server at the same address was found already. True when appended.
bool add_search_reply(std::vector<DiscoveredConnector>& found, std::string_view datagram,
                      const Ipv4Address& sender, std::string_view nonce, std::string_view mode);

// A reply to the check of one typed address: counts only when it comes from that address and
// from the discovery port. True when appended.
bool add_typed_reply(std::vector<DiscoveredConnector>& found, std::string_view datagram,
                     const Ipv4Sender& sender, const Ipv4Address& typed, std::string_view nonce,
                     std::string_view mode);

// Probes every private subnet of this machine's interfaces and returns the servers that answered
// within kSearchTime, in order of arrival (at most kMaxServers, one per address).
Result<std::vector<DiscoveredConnector>> search_lan_connectors(std::string_view mode);
// The same with the interface addresses read by `read_interfaces`.
Result<std::vector<DiscoveredConnector>> search_lan_connectors(
    std::string_view mode, const InterfaceReader& read_interfaces);

// Probes the typed private IPv4 address and returns the server that answered from it within
// kSearchTime: one entry, or none.
Result<std::vector<DiscoveredConnector>> probe_connector_at(std::string_view typed_address,
                                                            std::string_view mode);

}  // namespace ordalo::connector
