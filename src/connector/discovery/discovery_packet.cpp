/*
 * Builds the probe datagram of the LAN search and checks each reply against it.
 * build_discovery_probe writes a JSON probe padded with blanks to exactly kDatagramSize.
 * validate_candidate_packet accepts a reply only from a private IPv4 sender, and only when it
 * parses strictly into the seven candidate members and echoes the probe's protocol, nonce and mode
 * with the connector port. The certificate the reply carries must also have the fingerprint it
 * claims as server identifier. The accepted server is then addressed by the sender's IP, never by
 * an address taken from the packet.
 */
#include "connector/discovery/discovery_packet.hpp"

#include <algorithm>

#include "connector/trust/certificate_fingerprint.hpp"
#include "core/crypto.hpp"
#include "platform/random.hpp"
#include "core/json.hpp"

namespace ordalo::connector {
namespace {

constexpr std::size_t kNonceLength = 32;
constexpr std::uint64_t kLargestPort = 65535;

// The members of a reply in their declared order, which is also the order of its array form.
constexpr std::array<std::string_view, 7> kCandidateMembers = {"protocol", "kind", "nonce", "mode",
                                                               "serverId", "port", "caPem"};
// Index of port in kCandidateMembers, the only member that must be an unsigned number instead of a
// string.
constexpr std::size_t kPortMember = 5;

struct CandidatePacket {
  std::string protocol;
  std::string kind;
  std::string nonce;
  std::string mode;
  std::string server_id;
  std::uint64_t port;
  std::string ca_pem;
};

// Nonces and server identifiers: exactly 32 characters 0-9 and a-f.
bool is_lower_hex32(std::string_view text) {
  // Uppercase is refused: 'A' lies outside both ranges, so an identifier written in capitals never
  // matches.
  return text.size() == kNonceLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The reply as one JSON value: an object with exactly the seven members (a member given twice is
// refused by the strict reader), or an array of the seven values in declared order.
std::optional<CandidatePacket> read_candidate_packet(std::string_view datagram) {
  const auto value = json::parse_strict(datagram);
  if (!value) return std::nullopt;

  // Pointers into the parsed value, filled in declared order whichever form arrived, so a single
  // type check below serves both forms.
  std::array<const json::Value*, kCandidateMembers.size()> fields{};
  if (value->is_object()) {
    // With the count fixed at seven and all seven names found, no extra member can be present.
    if (value->size() != kCandidateMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < kCandidateMembers.size(); ++i) {
      const auto member = value->find(kCandidateMembers[i]);
      if (member == value->end()) return std::nullopt;
      fields[i] = &*member;
    }
  } else if (value->is_array()) {
    if (value->size() != kCandidateMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < kCandidateMembers.size(); ++i) fields[i] = &(*value)[i];
  } else {
    return std::nullopt;
  }

  for (std::size_t i = 0; i < fields.size(); ++i) {
    // For example, a port of 70000 fails the bound, and a port given as the string "8443" fails
    // the type check.
    const bool fits = i == kPortMember ? json::is_u64(*fields[i]) &&
                                             fields[i]->get<std::uint64_t>() <= kLargestPort
                                       : fields[i]->is_string();
    if (!fits) return std::nullopt;
  }
  return CandidatePacket{
      .protocol = fields[0]->get<std::string>(),
      .kind = fields[1]->get<std::string>(),
      .nonce = fields[2]->get<std::string>(),
      .mode = fields[3]->get<std::string>(),
      .server_id = fields[4]->get<std::string>(),
      .port = fields[kPortMember]->get<std::uint64_t>(),
      .ca_pem = fields[6]->get<std::string>(),
  };
}

}  // namespace

bool is_private_ipv4(const Ipv4Address& address) {
  return address[0] == 10 || (address[0] == 172 && address[1] >= 16 && address[1] <= 31) ||
         (address[0] == 192 && address[1] == 168);
}

std::string format_ipv4(const Ipv4Address& address) {
  // Dotted decimal, for example {192,168,1,20} gives 192.168.1.20.
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

bool is_discovery_mode(std::string_view mode) { return mode == "sandbox" || mode == "production"; }

Result<std::string> discovery_nonce() {
  // A failure of the platform random source is reported as a failure and is never replaced by
  // another nonce.
  auto nonce = platform::random_hex16();
  if (!nonce) return fail("Sichere LAN-Suchkennung nicht verfügbar.");
  return nonce;
}

Result<std::string> build_discovery_probe(std::string_view nonce, std::string_view mode) {
  // Nonce and mode are checked before any JSON is written, so a bad argument never yields a probe.
  if (!is_lower_hex32(nonce) || !is_discovery_mode(mode)) {
    return fail("Ungültige LAN-Suchparameter.");
  }
  json::Record probe;
  probe["protocol"] = std::string(kDiscoveryProtocol);
  probe["kind"] = "probe";
  probe["nonce"] = std::string(nonce);
  probe["mode"] = std::string(mode);
  probe["padding"] = "";
  // Measures the probe with empty padding first, then fills the gap with blanks: for example, an
  // unpadded length of 180 gets kDatagramSize minus 180 blanks.
  const std::size_t unpadded = json::write(probe).size();
  probe["padding"] = std::string(kDatagramSize - unpadded, ' ');
  std::string datagram = json::write(probe);
  // Blanks are written unescaped, so the padding should add exactly its own length; a probe of
  // any other size would be refused by every server.
  if (datagram.size() != kDatagramSize) return fail("LAN-Suche konnte nicht vorbereitet werden.");
  return datagram;
}

std::optional<DiscoveredConnector> validate_candidate_packet(std::string_view datagram,
                                                             std::string_view nonce,
                                                             const Ipv4Address& sender,
                                                             std::string_view mode) {
  // Oversize datagrams are dropped before any parsing.
  if (datagram.size() > kDatagramSize) return std::nullopt;
  if (!is_lower_hex32(nonce) || !is_discovery_mode(mode)) return std::nullopt;
  if (!is_private_ipv4(sender)) return std::nullopt;
  const auto packet = read_candidate_packet(datagram);
  if (!packet) return std::nullopt;
  // The reply must echo this probe's nonce and mode exactly, so a reply to an earlier search or to
  // the other mode is ignored.
  if (packet->protocol != kDiscoveryProtocol || packet->kind != "candidate" ||
      packet->nonce != nonce || packet->mode != mode || packet->port != kConnectorPort) {
    return std::nullopt;
  }
  if (!is_lower_hex32(packet->server_id)) return std::nullopt;
  // Ties the identity to the certificate: the reply counts only when the fingerprint of its caPem
  // equals its serverId, so an identifier cannot be claimed with a different certificate.
  const auto fingerprint = certificate_fingerprint(packet->ca_pem);
  if (!fingerprint || *fingerprint != packet->server_id) return std::nullopt;
  return DiscoveredConnector{
      .address = "https://" + format_ipv4(sender) + ":" + std::to_string(kConnectorPort),
      .server_id = packet->server_id,
      .ca_pem = packet->ca_pem,
  };
}

}  // namespace ordalo::connector
