/*
 * Tests the LAN discovery datagrams in both directions: the fixed-size probe and its nonce, the
 * identifier derived from a PEM certificate, and the checks applied to candidate replies against
 * the probe that was sent. Real certificates come from test helpers that build each one once per
 * process. Small hand-assembled DER byte strings pin down exactly which outer certificate shapes
 * certificate_fingerprint accepts. The LanCandidatePacket fixture builds one valid reply, and each
 * case alters a single member or the raw text, so every rejection traces back to one rule. Every
 * identifier is compared with testing::discovery_identifier_of over the same DER bytes.
 */
#include "connector/discovery/discovery_packet.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/test_certificate.hpp"
#include "connector/trust/certificate_fingerprint.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "support/text.hpp"

namespace ordalo::connector {
namespace {

// Exactly 32 lower-case hex digits, the only nonce shape the probe builder accepts in these tests.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// Each function-local static creates its certificate on first use and reuses it across all tests
// in the process.
const testing::TestCertificate& server_certificate() {
  static const testing::TestCertificate certificate = testing::make_test_certificate("server");
  return certificate;
}
const testing::TestCertificate& other_certificate() {
  static const testing::TestCertificate certificate = testing::make_test_certificate("other");
  return certificate;
}

using testing::upper;

// ---- probe and nonce ----

TEST(LanDiscoveryProbe, IsExactly3072BytesWithMembersInDeclaredOrder) {
  struct Case {
    std::string mode;
    std::size_t padding;
  };
  // The probe is filled to 3072 bytes. The fixed text around the values takes 82 bytes and the
  // nonce takes 32, which leaves 2958 for mode and padding. So "production" (10 characters) gets
  // 2948 blanks and "sandbox" (7 characters) gets 2951.
  for (const auto& [mode, padding] : {Case{"production", 2948}, Case{"sandbox", 2951}}) {
    SCOPED_TRACE(mode);
    const auto probe = build_discovery_probe(kNonce, mode);
    ASSERT_TRUE(probe) << probe.error();
    const std::string expected = R"({"protocol":"norvi-discovery-v2","kind":"probe","nonce":")" +
                                 kNonce + R"(","mode":")" + mode + R"(","padding":")" +
                                 std::string(padding, ' ') + R"("})";
    EXPECT_EQ(*probe, expected);
    EXPECT_EQ(probe->size(), kDatagramSize);
  }
}

TEST(LanDiscoveryProbe, RefusesANonceOrModeOutsideTheProtocol) {
  struct Case {
    const char* name;
    std::string nonce;
    std::string mode;
  };
  // Each case breaks one rule: the nonce must be exactly 32 lower-case hex digits, and the mode
  // must match exactly, with no capitals, blanks or emptiness. All cases share one error text.
  const std::vector<Case> cases = {
      {"upper-case hex digit", "0123456789ABCDEF0123456789abcdef", "production"},
      {"31 characters", kNonce.substr(1), "production"},
      {"33 characters", kNonce + "0", "production"},
      {"not hexadecimal", std::string(31, 'a') + "g", "production"},
      {"mode with capital", kNonce, "Production"},
      {"mode with blank", kNonce, "sandbox "},
      {"empty mode", kNonce, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = build_discovery_probe(c.nonce, c.mode);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), "Ungültige LAN-Suchparameter.");
  }
}

TEST(LanDiscoveryNonce, Is32LowerCaseHexDigitsAndNewEachTime) {
  // Two nonces taken in a row must differ, and the first must pass the probe builder's own nonce
  // check.
  const auto first = discovery_nonce();
  const auto second = discovery_nonce();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(build_discovery_probe(*first, "sandbox")) << *first;
  EXPECT_NE(*first, *second);
}

// ---- server identifier ----

// A PEM block around the base64 text, lines as OpenSSL writes them.
std::string pem_around(const std::string& base64) {
  // Splits the base64 text into lines of 64 characters, the last possibly shorter, between BEGIN
  // and END marker lines that each end in a newline.
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}
std::string pem_of(const std::vector<std::uint8_t>& der) {
  return pem_around(crypto::base64_encode(der));
}

// A DER element with its length in the shortest form.
std::vector<std::uint8_t> element(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
  // Writes the tag, then the length, then the content. Lengths below 0x80 take one byte. Lengths
  // up to 0xff use 0x81 plus one byte. Anything longer uses 0x82 plus two big-endian bytes, so
  // this helper cannot encode content above 0xffff bytes.
  std::vector<std::uint8_t> out{tag};
  const std::size_t size = content.size();
  if (size < 0x80) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else if (size <= 0xff) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(size)});
  } else {
    out.insert(out.end(),
               {0x82, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// kSignedPart is a SEQUENCE holding INTEGER 1 (5 bytes). kAlgorithm is a SEQUENCE holding an empty
// OBJECT IDENTIFIER (4 bytes). kSignature is a BIT STRING with zero unused bits and two signature
// bytes (5 bytes). Together they give 14 bytes of inner content.
const std::vector<std::uint8_t> kSignedPart = element(0x30, {0x02, 0x01, 0x01});
const std::vector<std::uint8_t> kAlgorithm = element(0x30, {0x06, 0x00});
const std::vector<std::uint8_t> kSignature = element(0x03, {0x00, 0xab, 0xcd});
// The smallest bytes with the outer shape of a certificate: 16 bytes, so base64 pads with "==".
const std::vector<std::uint8_t> kSmallestShape =
    element(0x30, concat({kSignedPart, kAlgorithm, kSignature}));

TEST(LanServerIdentifier, IsTheHashOfTheDerWhateverTheLineBreaksAndSurroundingWhitespace) {
  const auto& certificate = server_certificate();
  // The identifier computed straight from the DER bytes. Every text variant below must produce
  // this same value.
  const std::string id = testing::discovery_identifier_of(certificate.der);
  std::string crlf;
  // Replaces every LF with CR LF, including the one after each marker.
  for (char c : certificate.pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string one_line = certificate.pem;
  // Removes every line break from the body and places the markers directly against it, so this
  // variant contains no newline at all.
  const auto body_start = one_line.find('\n') + 1;
  const auto body_end = one_line.rfind("-----END");
  std::string body = one_line.substr(body_start, body_end - body_start);
  std::erase(body, '\n');
  one_line = "-----BEGIN CERTIFICATE-----" + body + "-----END CERTIFICATE-----";
  std::string at_limit = certificate.pem;
  // Pads with blanks to exactly kCertificatePemLimit, which the case name puts at 2400 bytes. The
  // limit counts trailing blanks too.
  at_limit.resize(kCertificatePemLimit, ' ');

  struct Case {
    const char* name;
    std::string pem;
  };
  for (const auto& c :
       {Case{"as written", certificate.pem}, Case{"CR LF", crlf},
        Case{"surrounding whitespace", " \t\r\n" + certificate.pem + "\n\n  "},
        Case{"body on one line", one_line}, Case{"2400 bytes with trailing blanks", at_limit}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(certificate_fingerprint(c.pem), id);
  }
  // The hand-built 16-byte shape passes as well, even though it holds no real certificate fields.
  EXPECT_EQ(certificate_fingerprint(pem_of(kSmallestShape)),
            testing::discovery_identifier_of(kSmallestShape));
}

TEST(LanServerIdentifier, RefusesTextsThatAreNotExactlyOneCanonicalBlock) {
  const std::string& pem = server_certificate().pem;
  const std::string smallest = crypto::base64_encode(kSmallestShape);
  // Confirms that the length left one byte over, so the padding is "==" and the last data symbol
  // carries only two bits of data.
  ASSERT_TRUE(smallest.ends_with("=="));
  // The symbol before "==" has four bits that padding leaves unused; setting one is a stray bit.
  std::string stray_bits = smallest;
  // A, Q, g and w are the only base64 symbols whose low four bits are zero. Each maps to the
  // symbol one value higher, and w falls to 'x', so the changed text always sets one unused bit.
  char& last = stray_bits[stray_bits.size() - 3];
  last = last == 'A' ? 'B' : last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x';
  std::string over_limit = pem;
  // One byte over the limit, filled with blanks, the same kind of filler that was accepted at the
  // limit.
  over_limit.resize(kCertificatePemLimit + 1, ' ');
  std::string blank_inside = pem;
  // Offset 40 lies 12 characters into the first body line, after the 28-byte BEGIN line and its
  // newline.
  blank_inside.insert(40, " ");
  std::string tab_inside = pem;
  tab_inside.insert(40, "\t");

  struct Case {
    const char* name;
    std::string pem;
  };
  // All of these give nullopt. The rules they break are: exactly one block, upper-case markers, a
  // non-empty body with no blank or tab inside it, canonical padded base64, nothing but whitespace
  // outside the block, and at most 2400 bytes. "Not padded" drops the "==", leaving 22 symbols,
  // which is not a multiple of four.
  const std::vector<Case> cases = {
      {"2401 bytes", over_limit},
      {"blank inside the body", blank_inside},
      {"tab inside the body", tab_inside},
      {"not padded", pem_around(smallest.substr(0, smallest.size() - 2))},
      {"stray bits in the last symbol", pem_around(stray_bits)},
      {"second block", pem + pem},
      {"text before the block", "Certificate:\n" + pem},
      {"non-ASCII after the block", pem + "\u00A0"},
      {"no end marker", pem.substr(0, pem.find("-----END"))},
      {"lower-case markers", "-----begin certificate-----\n" +
                                 crypto::base64_encode(kSmallestShape) +
                                 "\n-----end certificate-----"},
      {"empty body", "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----"},
      {"markers only", "-----BEGIN CERTIFICATE----------END CERTIFICATE-----"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(certificate_fingerprint(c.pem), std::nullopt);
  }
}

TEST(LanServerIdentifier, ReadsOnlyTheOuterShapeOfACertificateWithDefiniteShortestLengths) {
  const auto inner = concat({kSignedPart, kAlgorithm, kSignature});
  // The 14 inner bytes, used to build lengths that do not match the content.
  const auto size = static_cast<std::uint8_t>(inner.size());
  // Content of 131 bytes, whose length needs the long form.
  const auto big =
      concat({element(0x30, std::vector<std::uint8_t>(120, 0x05)), kAlgorithm, kSignature});
  // 120 content bytes plus a 2-byte header make a 122-byte SEQUENCE, and adding the 4-byte
  // algorithm and 5-byte signature gives 131.
  ASSERT_EQ(big.size(), 131u);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
    bool accepted;
  };
  // Accepted: an outer SEQUENCE of exactly three elements, a non-empty SEQUENCE for the signed
  // part and the algorithm, and a BIT STRING signature with zero unused bits and at least one
  // signature byte. All lengths must be definite and in shortest form, and nothing may follow. So
  // 131 written as 0x81 0x83 passes, while 14 written as 0x81 0x0e, 131 written as 0x82 0x00 0x83,
  // and the 0x89 header that announces nine length bytes all fail.
  const std::vector<Case> cases = {
      {"smallest shape", kSmallestShape, true},
      {"long length form for 131 content bytes", element(0x30, big), true},
      {"outer SET instead of SEQUENCE", element(0x31, inner), false},
      {"byte after the outer element", concat({kSmallestShape, {0x00}}), false},
      {"outer length beyond the input",
       concat({{0x30, static_cast<std::uint8_t>(size + 1)}, inner}), false},
      {"two inner elements", element(0x30, concat({kSignedPart, kSignature})), false},
      {"fourth inner element", element(0x30, concat({inner, {0x05, 0x00}})), false},
      {"empty signed part", element(0x30, concat({{0x30, 0x00}, kAlgorithm, kSignature})), false},
      {"empty algorithm", element(0x30, concat({kSignedPart, {0x30, 0x00}, kSignature})), false},
      {"signature with unused bits",
       element(0x30, concat({kSignedPart, kAlgorithm, {0x03, 0x02, 0x01, 0xab}})), false},
      {"signature of one byte",
       element(0x30, concat({kSignedPart, kAlgorithm, {0x03, 0x01, 0x00}})), false},
      {"signature not a BIT STRING",
       element(0x30, concat({kSignedPart, kAlgorithm, {0x04, 0x02, 0x00, 0xab}})), false},
      {"indefinite length", concat({{0x30, 0x80}, inner, {0x00, 0x00}}), false},
      {"long form for a short length", concat({{0x30, 0x81, size}, inner}), false},
      {"long form with a leading zero",
       concat({{0x30, 0x82, 0x00, static_cast<std::uint8_t>(big.size())}, big}), false},
      {"nine length bytes", concat({{0x30, 0x89, 0x01, 0, 0, 0, 0, 0, 0, 0, 131}, big}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each DER string is wrapped in PEM, so it goes through the same text parsing as a real
    // certificate.
    const auto id = certificate_fingerprint(pem_of(c.der));
    if (c.accepted) {
      EXPECT_EQ(id, testing::discovery_identifier_of(c.der));
    } else {
      EXPECT_EQ(id, std::nullopt);
    }
  }
}

// ---- replies ----

// A reply from 192.168.178.20 to a production probe with kNonce, valid until a case changes it.
class LanCandidatePacket : public ::testing::Test {
 protected:
  static constexpr Ipv4Address kSender{192, 168, 178, 20};

  // Seven members, with port 4004 and the caPem whose identifier is serverId. Each test then
  // changes at most one thing.
  json::Record valid_reply() const {
    json::Record reply;
    reply["protocol"] = "norvi-discovery-v2";
    reply["kind"] = "candidate";
    reply["nonce"] = kNonce;
    reply["mode"] = "production";
    reply["serverId"] = id_;
    reply["port"] = 4004;
    reply["caPem"] = server_certificate().pem;
    return reply;
  }
  // The defaults match the probe this reply answers. validate_candidate_packet takes the nonce
  // before the sender, the reverse of this helper's parameter order.
  std::optional<DiscoveredConnector> validate(const std::string& datagram,
                                              const Ipv4Address& sender = kSender,
                                              const std::string& nonce = kNonce,
                                              const std::string& mode = "production") const {
    return validate_candidate_packet(datagram, nonce, sender, mode);
  }
  // The accepted address is built from the sender and the port; the reply carries no address
  // member.
  DiscoveredConnector expected(const std::string& address = "https://192.168.178.20:4004") const {
    return {address, id_, server_certificate().pem};
  }

  const std::string id_ = testing::discovery_identifier_of(server_certificate().der);
};

TEST_F(LanCandidatePacket, AcceptsTheObjectOrTheArrayAndTakesTheAddressFromTheSender) {
  const json::Record reply = valid_reply();
  const std::string object = json::write(reply);
  // The array form carries the values in the order items() yields them, without keys.
  json::Record array = json::Record::array();
  for (const auto& [key, value] : reply.items()) array.push_back(value);
  json::Record reordered;
  // caPem and port are set before the other members, and the loop then assigns the same values
  // again, so only the order of insertion differs from valid_reply.
  reordered["caPem"] = server_certificate().pem;
  reordered["port"] = 4004;
  for (const auto& [key, value] : reply.items()) reordered[key] = value;
  std::string filled = object;
  // Trailing blanks up to exactly 3072 bytes are still accepted; the "3073 bytes" case further
  // down is refused.
  filled.resize(kDatagramSize, ' ');

  struct Case {
    const char* name;
    std::string datagram;
  };
  for (const auto& c : {Case{"object", object}, Case{"array", json::write(array)},
                        Case{"members in another order", json::write(reordered)},
                        Case{"whitespace around the value", " \r\n" + object + "\n\t "},
                        Case{"3072 bytes with trailing blanks", filled}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(c.datagram), expected());
  }

  // A sandbox reply passes only when the validator is also told that the probe used sandbox.
  auto sandbox = valid_reply();
  sandbox["mode"] = "sandbox";
  EXPECT_EQ(validate(json::write(sandbox), kSender, kNonce, "sandbox"), expected());
}

// The identifier is still found with CR LF line ends and trailing blanks, yet ca_pem returns the
// exact text that arrived.
TEST_F(LanCandidatePacket, KeepsTheCertificateTextUnchanged) {
  std::string crlf;
  for (char c : server_certificate().pem)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf += "  \n";
  auto reply = valid_reply();
  reply["caPem"] = crlf;
  const auto server = validate(json::write(reply));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->ca_pem, crlf);
}

TEST_F(LanCandidatePacket, AcceptsOnlyPrivateSenders) {
  struct Case {
    Ipv4Address sender;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{10, 0, 0, 1}, true},       {{10, 255, 255, 254}, true},  {{172, 16, 0, 1}, true},
      {{172, 31, 255, 254}, true}, {{192, 168, 0, 1}, true},     {{127, 0, 0, 1}, false},
      {{100, 64, 0, 1}, false},    {{172, 15, 255, 254}, false}, {{172, 32, 0, 1}, false},
      {{192, 169, 0, 1}, false},   {{11, 0, 0, 1}, false},       {{169, 254, 1, 1}, false},
  };
  const std::string datagram = json::write(valid_reply());
  for (const auto& c : cases) {
    SCOPED_TRACE(format_ipv4(c.sender));
    const auto server = validate(datagram, c.sender);
    if (c.accepted) {
      EXPECT_EQ(server, expected("https://" + format_ipv4(c.sender) + ":4004"));
    } else {
      EXPECT_EQ(server, std::nullopt);
    }
  }
}

TEST_F(LanCandidatePacket, DropsEveryReplyThatBreaksARule) {
  std::string blank_in_pem = server_certificate().pem;
  blank_in_pem.insert(40, " ");
  // changed alters a copy of the valid reply and writes it out. with_text edits the written text
  // directly, for faults a Record cannot hold, such as a key given twice or the number 4004.0. The
  // EXPECT_NE flags a search string that is not in the text.
  const auto changed = [this](const std::function<void(json::Record&)>& change) {
    auto reply = valid_reply();
    change(reply);
    return json::write(reply);
  };
  const json::Record reply = valid_reply();
  const std::string valid = json::write(reply);
  const auto with_text = [&valid](const std::string& from, const std::string& to) {
    std::string text = valid;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  json::Record six = json::Record::array();
  for (const auto& [key, value] : reply.items()) six.push_back(value);
  // eight is copied before six loses its last value, so the two arrays hold eight and six values,
  // around the seven the array form needs.
  json::Record eight = six;
  eight.push_back("extra");
  six.erase(six.size() - 1);
  std::string overlong = valid;
  overlong.resize(kDatagramSize + 1, ' ');

  struct Case {
    const char* name;
    std::string datagram;
  };
  // 4004 + 65536 = 69540 would read as 4004 if cut to 16 bits, so its refusal shows that the range
  // check comes before any narrowing. The hex SHA-256 of the DER is refused as serverId, so the
  // identifier is a different value.
  const std::vector<Case> cases = {
      {"extra member", changed([](auto& r) { r["name"] = "Praxis"; })},
      {"missing caPem", changed([](auto& r) { r.erase("caPem"); })},
      {"member given twice",
       with_text(R"("kind":"candidate")", R"("kind":"candidate","kind":"candidate")")},
      {"port 4005", changed([](auto& r) { r["port"] = 4005; })},
      {"port as text", changed([](auto& r) { r["port"] = "4004"; })},
      {"port as fraction", with_text(R"("port":4004)", R"("port":4004.0)")},
      {"port beyond 65535", changed([](auto& r) { r["port"] = 4004 + 65536; })},
      {"kind with capital", changed([](auto& r) { r["kind"] = "Candidate"; })},
      {"kind probe", changed([](auto& r) { r["kind"] = "probe"; })},
      {"other protocol", changed([](auto& r) { r["protocol"] = "norvi-discovery-v1"; })},
      {"other nonce", changed([](auto& r) { r["nonce"] = std::string(32, 'f'); })},
      {"nonce in upper case", changed([](auto& r) { r["nonce"] = upper(kNonce); })},
      {"other mode", changed([](auto& r) { r["mode"] = "sandbox"; })},
      {"serverId in upper case", changed([this](auto& r) { r["serverId"] = upper(id_); })},
      {"serverId of another certificate", changed([](auto& r) {
         r["serverId"] = testing::discovery_identifier_of(other_certificate().der);
       })},
      {"serverId as full digest", changed([](auto& r) {
         r["serverId"] = crypto::to_hex(crypto::sha256(server_certificate().der));
       })},
      {"caPem that gives no identifier", changed([&](auto& r) { r["caPem"] = blank_in_pem; })},
      {"caPem null", changed([](auto& r) { r["caPem"] = nullptr; })},
      {"array of six", json::write(six)},
      {"array of eight", json::write(eight)},
      {"text after the value", valid + "x"},
      {"two values", valid + valid},
      {"3073 bytes", overlong},
      {"no JSON", "norvi-discovery-v2 candidate"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(c.datagram), std::nullopt);
  }
}

// Even a reply that echoes the probe exactly is dropped when the nonce or mode handed to the
// validator is one build_discovery_probe refuses. The validator checks its own inputs as well as
// the reply.
TEST_F(LanCandidatePacket, DropsEverythingWhenTheProbeItAnswersWasMalformed) {
  auto reply = valid_reply();
  reply["nonce"] = upper(kNonce);
  EXPECT_EQ(validate(json::write(reply), kSender, upper(kNonce)), std::nullopt);
  reply = valid_reply();
  reply["mode"] = "test";
  EXPECT_EQ(validate(json::write(reply), kSender, kNonce, "test"), std::nullopt);
}

}  // namespace
}  // namespace ordalo::connector
