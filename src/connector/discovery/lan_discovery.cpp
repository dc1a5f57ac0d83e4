/*
 * Sends the discovery probe over UDP and collects the replies, in two forms that share one receive
 * loop. A broadcast search reads the interface rows and turns each usable row into its own address
 * plus its subnet's broadcast address. It sends the probe to all of these from one socket and
 * keeps each validated reply from a new address. A typed check parses the user's text into a
 * private IPv4 address, sends only to it, and keeps the first validated reply from that address
 * and port 4005. Both fix one deadline just after the probe is built, so every later step, sends
 * included, spends from the same two seconds.
 */
#include "connector/discovery/lan_discovery.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/network.hpp"
#include "platform/udp_socket.hpp"

namespace ordalo::connector {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One byte more than a datagram may hold, so that an overlong reply shows as such.
constexpr std::size_t kReceiveBufferSize = kDatagramSize + 1;
// Longer trimmed input is refused before any parsing.
constexpr std::size_t kLongestTypedAddress = 15;  // "255.255.255.255"
constexpr int kLongestPrefix = 30;  // /31 and /32 have no room for a broadcast address

constexpr std::string_view kInvalidMode = "Ungültiger LAN-Suchmodus.";
constexpr std::string_view kInterfacesUnreadable = "LAN-Interfaces konnten nicht gelesen werden.";
constexpr std::string_view kNoInterface = "Kein geeignetes privates LAN-Interface gefunden.";
constexpr std::string_view kProbeNotSent = "LAN-Suchanfrage konnte nicht gesendet werden.";
constexpr std::string_view kProbeNotSentNoError =
    "LAN-Suchanfrage konnte nicht gesendet werden. Lokalen Netzwerkzugriff prüfen.";
constexpr std::string_view kReceiveFailed = "LAN-Suche konnte nicht abgeschlossen werden.";
constexpr std::string_view kNotPrivateAddress =
    "Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.";
constexpr std::string_view kCheckNotStarted = "Serverprüfung konnte nicht gestartet werden.";
constexpr std::string_view kAddressUnreachable = "Serveradresse nicht erreichbar.";

// Receive errors that only mean that nothing is waiting now: the round ends for the socket.
constexpr std::array kNothingWaiting = {std::errc::resource_unavailable_try_again, std::errc::operation_would_block,
                                        std::errc::timed_out, std::errc::interrupted};
// Receive errors that one stray datagram can cause: counted as handled, otherwise ignored.
constexpr std::array kIgnoredReceiveErrors = {std::errc::connection_refused, std::errc::connection_reset,
                                              std::errc::message_size};

// Unicode White_Space in UTF-8: what the user may have typed or pasted around an address.
constexpr std::array<std::string_view, 25> kWhitespace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Strips any mix of the listed characters from both ends and repeats the pass until nothing more
// comes off, since removing one character can expose another that sits earlier in the table.
// Multi-byte sequences are matched whole, so a lone byte of one is left in place.
std::string_view trim_whitespace(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const std::string_view space : kWhitespace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

template <class Container, class Value>
bool contains(const Container& items, const Value& item) {
  return std::ranges::find(items, item) != items.end();
}

// Packs the four octets into one integer with the first octet highest, so masks apply as plain bit
// operations; from_bits reverses it.
std::uint32_t to_bits(const Ipv4Address& address) {
  return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
         (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
}

Ipv4Address from_bits(std::uint32_t bits) {
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// The broadcast address of the row's subnet when the row may be probed on its own merits (the
// caps on interfaces and targets aside), else nullopt.
std::optional<Ipv4Address> usable_broadcast(const InterfaceAddress& row) {
  if (!row.connected || row.index == 0 || !is_private_ipv4(row.address)) return std::nullopt;
  const std::uint32_t mask = to_bits(row.mask);
  const std::uint32_t host_bits = ~mask;
  const bool contiguous = (host_bits & (host_bits + 1)) == 0;
  const int prefix = std::countl_one(mask);
  if (!contiguous || prefix < 1 || prefix > kLongestPrefix) return std::nullopt;
  const std::uint32_t address = to_bits(row.address);
  const Ipv4Address network = from_bits(address & mask);
  const Ipv4Address broadcast = from_bits(address | host_bits);
  if (row.address == network || row.address == broadcast) return std::nullopt;
  if (!is_private_ipv4(network) || !is_private_ipv4(broadcast)) return std::nullopt;
  return broadcast;
}

using platform::UdpSocket;

bool is_one_of(const std::error_code& error, std::span<const std::errc> kinds) {
  return std::ranges::any_of(kinds, [&](std::errc kind) { return error == kind; });
}

std::string with_system_error(std::string_view sentence, const std::error_code& error) {
  return std::string(sentence) + " Systemfehler: " + error.message() + ".";
}

// Handles one datagram of an IPv4 sender; true when no further reply is wanted.
using ReplyHandler = std::function<bool(std::string_view datagram, const Ipv4Sender& sender)>;

// Reads replies from the non-blocking socket until the deadline, until kMaxDatagramsHandled
// datagrams and counted errors were handled, or until the handler has enough.
Result<void> receive_candidates(const UdpSocket& socket, Clock::time_point deadline,
                                const ReplyHandler& handle) {
  // Each receive overwrites the buffer, so the view the handler gets is only valid until the next
  // receive.
  std::array<char, kReceiveBufferSize> buffer{};
  std::size_t handled = 0;
  // Both limits are checked before every receive, so a steady stream of datagrams still stops at
  // the deadline or after 256 handled ones.
  while (Clock::now() < deadline && handled < kMaxDatagramsHandled) {
    const auto received = socket.receive(buffer);
    if (!received) {
      if (is_one_of(received.error(), kNothingWaiting)) {
        // Waits at most 5 ms, and never past the deadline, before trying again, so an idle socket
        // does not make the loop spin.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - Clock::now(), kReceivePause));
        continue;
      }
      if (!is_one_of(received.error(), kIgnoredReceiveErrors)) {
        // Any other receive error ends the whole search with a failure instead of an empty list.
        return fail(with_system_error(kReceiveFailed, received.error()));
      }
      // Ignored errors still count toward the cap, so a stream of them cannot keep the loop
      // running.
      ++handled;
      continue;
    }
    ++handled;
    // A datagram without an IPv4 sender is counted but never reaches the handler.
    if (!received->sender) continue;
    // The size can be kDatagramSize + 1. Validation then sees an overlong reply instead of a
    // cut-off one that looks complete.
    if (handle(std::string_view(buffer.data(), received->size), *received->sender)) return {};
  }
  return {};
}

// Sends the probe to every target before the deadline, from one socket. The socket comes back,
// non-blocking, when at least one send wrote the whole probe.
Result<UdpSocket> send_probe_to_targets(std::string_view probe,
                                        std::span<const Ipv4Address> targets,
                                        Clock::time_point deadline) {
  // Holds the most recent failure, so the final message carries a system error whenever one
  // occurred.
  std::optional<std::error_code> last_error;
  std::optional<UdpSocket> socket;
  // Once the deadline has passed, no socket is opened and the loop below sends nothing.
  if (Clock::now() < deadline) {
    auto opened = UdpSocket::open_bound();
    if (!opened) {
      last_error = opened.error();
    } else if (auto broadcast = opened->allow_broadcast(); !broadcast) {
      last_error = broadcast.error();
    } else {
      socket.emplace(std::move(*opened));
    }
  }

  bool sent = false;
  for (const Ipv4Address& target : targets) {
    if (!socket) break;
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) break;
    // Each send may block for at most 200 ms and never beyond the rest of the deadline: with 120
    // ms left, the limit is 120 ms.
    const auto limit = std::min<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(remaining), kSendTimeLimit);
    if (!socket->limit_send_time(limit)) break;
    const auto written = socket->send_to(probe, target, kDiscoveryPort);
    if (!written) {
      last_error = written.error();
    } else if (*written == probe.size()) {
      sent = true;
    }
  }

  // The socket turns non-blocking only after all sends, so the sends run under the write time-out.
  // If switching fails, the code falls through to the failure messages.
  if (sent && socket->make_non_blocking()) return std::move(*socket);
  if (last_error) return fail(with_system_error(kProbeNotSent, *last_error));
  // Reached when no send wrote the whole probe and no error was recorded, for example when the
  // deadline passed, setting the time limit failed or every write was partial.
  return fail(std::string(kProbeNotSentNoError));
}

}  // namespace

std::vector<Ipv4Address> collect_discovery_targets(std::span<const InterfaceAddress> rows) {
  std::vector<Ipv4Address> targets;
  std::vector<unsigned> interfaces;
  for (const InterfaceAddress& row : rows) {
    const auto broadcast = usable_broadcast(row);
    if (!broadcast) continue;
    const bool known_interface = contains(interfaces, row.index);
    // Once 16 interfaces are counted, a row from a new interface is skipped; further rows of an
    // interface already counted may still add targets.
    if (!known_interface && interfaces.size() >= kMaxInterfaces) continue;
    // Counts only targets not yet listed, so a row whose address and broadcast address are both
    // present adds nothing and always fits.
    const std::size_t added =
        (contains(targets, row.address) ? 0 : 1) + (contains(targets, *broadcast) ? 0 : 1);
    // With 31 targets listed, a row bringing two new ones is skipped, while a later row bringing
    // one still fits. The interface is recorded only once its row is accepted, so a skipped row
    // uses no interface slot.
    if (targets.size() + added > kMaxTargets) continue;

    if (!known_interface) interfaces.push_back(row.index);
    // Besides the subnet's broadcast address the workstation's own address on it is probed, so
    // that a server on this workstation is reached directly.
    for (const Ipv4Address& target : {row.address, *broadcast}) {
      if (!contains(targets, target)) targets.push_back(target);
    }
  }
  return targets;
}

std::optional<Ipv4Address> read_typed_private_ipv4(std::string_view typed) {
  std::string_view rest = trim_whitespace(typed);
  // The length check comes after trimming, so surrounding whitespace of any length is accepted.
  if (rest.size() > kLongestTypedAddress) return std::nullopt;
  Ipv4Address address{};
  for (std::size_t part = 0; part < address.size(); ++part) {
    const bool last = part + 1 == address.size();
    const std::size_t dot = rest.find('.');
    if (!last && dot == std::string_view::npos) return std::nullopt;
    // The last part takes the whole rest of the text, so an extra dot fails the digit check:
    // "10.0.0.1.2" is refused.
    const std::string_view digits = last ? rest : rest.substr(0, dot);
    // A single "0" is a valid part but "010" is not. At most three digits keep the value below
    // 1000, so the sum cannot overflow.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    address[part] = static_cast<std::uint8_t>(value);
    if (!last) rest.remove_prefix(dot + 1);
  }
  if (!is_private_ipv4(address)) return std::nullopt;
  return address;
}

bool add_search_reply(std::vector<DiscoveredConnector>& found, std::string_view datagram,
                      const Ipv4Address& sender, std::string_view nonce, std::string_view mode) {
  auto server = validate_candidate_packet(datagram, nonce, sender, mode);
  if (!server) return false;
  const bool known = std::ranges::any_of(
      found, [&](const DiscoveredConnector& other) { return other.address == server->address; });
  // A second reply from an address already listed is dropped even if it names another server or
  // certificate; the first to arrive is kept.
  if (known) return false;
  found.push_back(std::move(*server));
  return true;
}

bool add_typed_reply(std::vector<DiscoveredConnector>& found, std::string_view datagram,
                     const Ipv4Sender& sender, const Ipv4Address& typed, std::string_view nonce,
                     std::string_view mode) {
  // Checked before validation, so a reply from another host or another port is never parsed.
  if (sender.address != typed || sender.port != kDiscoveryPort) return false;
  auto server = validate_candidate_packet(datagram, nonce, sender.address, mode);
  if (!server) return false;
  found.push_back(std::move(*server));
  return true;
}

Result<std::vector<DiscoveredConnector>> search_lan_connectors(std::string_view mode) {
  return search_lan_connectors(mode, platform::read_interface_addresses);
}

Result<std::vector<DiscoveredConnector>> search_lan_connectors(
    std::string_view mode, const InterfaceReader& read_interfaces) {
  if (!is_discovery_mode(mode)) return fail(std::string(kInvalidMode));
  const auto nonce = discovery_nonce();
  if (!nonce) return fail(nonce.error());
  const auto probe = build_discovery_probe(*nonce, mode);
  if (!probe) return fail(probe.error());
  // Fixed before the interfaces are read, so reading them and every send already use up part of
  // the two seconds.
  const auto deadline = Clock::now() + kSearchTime;

  const auto rows = read_interfaces();
  if (!rows) return fail(std::string(kInterfacesUnreadable));
  const auto targets = collect_discovery_targets(*rows);
  // Having no usable row is a failure with its own message, not an empty result.
  if (targets.empty()) return fail(std::string(kNoInterface));

  const auto socket = send_probe_to_targets(*probe, targets, deadline);
  if (!socket) return fail(socket.error());

  std::vector<DiscoveredConnector> found;
  const auto received = receive_candidates(
      *socket, deadline, [&](std::string_view datagram, const Ipv4Sender& sender) {
        // Refused and duplicate replies leave the list unchanged; the return value only reports
        // whether the 32-server cap is reached.
        add_search_reply(found, datagram, sender.address, *nonce, mode);
        return found.size() >= kMaxServers;
      });
  if (!received) return fail(received.error());
  return found;
}

Result<std::vector<DiscoveredConnector>> probe_connector_at(std::string_view typed_address,
                                                            std::string_view mode) {
  const auto typed = read_typed_private_ipv4(typed_address);
  if (!typed) return fail(std::string(kNotPrivateAddress));
  const auto nonce = discovery_nonce();
  if (!nonce) return fail(nonce.error());
  const auto probe = build_discovery_probe(*nonce, mode);
  if (!probe) return fail(probe.error());
  const auto deadline = Clock::now() + kSearchTime;

  // One socket for one target, with no broadcast permission; its send blocks for at most 200 ms.
  auto socket = UdpSocket::open_bound();
  if (!socket) return fail(with_system_error(kCheckNotStarted, socket.error()));
  if (const auto limited = socket->limit_send_time(kSendTimeLimit); !limited) {
    return fail(with_system_error(kCheckNotStarted, limited.error()));
  }
  // A send that writes fewer bytes is left to the deadline: no server answers a short probe.
  if (const auto sent = socket->send_to(*probe, *typed, kDiscoveryPort); !sent) {
    // Unlike the broadcast search, a failed send to the typed address fails at once with its
    // system error.
    return fail(with_system_error(kAddressUnreachable, sent.error()));
  }
  if (const auto switched = socket->make_non_blocking(); !switched) {
    return fail(with_system_error(kCheckNotStarted, switched.error()));
  }

  std::vector<DiscoveredConnector> found;
  const auto received = receive_candidates(
      *socket, deadline, [&](std::string_view datagram, const Ipv4Sender& sender) {
        add_typed_reply(found, datagram, sender, *typed, *nonce, mode);
        // The first accepted reply ends the wait, so the result holds one server or none.
        return !found.empty();
      });
  if (!received) return fail(received.error());
  return found;
}

}  // namespace ordalo::connector
