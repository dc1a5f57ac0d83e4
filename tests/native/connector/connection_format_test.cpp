/*
 * Checks the connection record rules through tables of inputs and expected answers. The rules
 * covered are which endpoints count as valid, the token's length and alphabet, the certificate
 * size limit and the single plain-http exception. The JSON tests check that write_connection_json
 * emits compact text in field order and reads back equal. They also check that
 * read_connection_json refuses anything that is not one object with both required string keys and
 * correctly typed optional keys. secure() builds a record whose other fields all pass, so each
 * endpoint row tests only the endpoint.
 */
#include "connector/store/connection_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ordalo::connector {
namespace {

// 64 copies of a hex digit, so it meets the exact-length and alphabet rule tested in
// TokenLengthAndAlphabet.
const std::string kValidToken(64, 'c');

// The non-empty certificate also means an http endpoint fails here even on loopback, because plain
// http is accepted only with an empty ca_pem.
Connection secure(std::string endpoint) {
  return {.endpoint = std::move(endpoint), .token = kValidToken, .ca_pem = "PEM"};
}

// Accepted hosts are localhost and 10/8, 172.16/12, 192.168/16 and 127/8 literals. 172.15 and
// 172.32 sit just outside 172.16–172.31, and 169.254, 100.64, IPv6 literals and other names are
// refused. The port must be exactly 4004 with nothing after it, not even "/", "?" or "#", and no
// user info.
TEST(ConnectionValidity, SecureEndpointsOnPrivateHostsAndPort4004Only) {
  struct Case {
    const char* endpoint;
    bool valid;
  };
  const Case cases[] = {
      {"https://127.0.0.1:4004", true},
      {"https://localhost:4004", true},
      {"https://10.1.2.3:4004", true},
      {"https://172.31.255.255:4004", true},
      {"https://192.168.178.20:4004", true},
      {"https://172.16.0.1:4004", true},
      {"https://172.32.0.1:4004", false},
      {"https://172.15.0.1:4004", false},
      {"https://192.169.0.1:4004", false},
      {"https://169.254.1.1:4004", false},
      {"https://100.64.0.1:4004", false},
      {"https://0.0.0.0:4004", false},
      {"https://8.8.8.8:4004", false},
      {"https://[::1]:4004", false},
      {"https://server.praxis:4004", false},
      {"https://10.1.2.3", false},
      {"https://10.1.2.3:443", false},
      {"https://10.1.2.3:4005", false},
      {"https://10.1.2.3:4004/", false},
      {"https://10.1.2.3:4004/v1", false},
      {"https://10.1.2.3:4004?", false},
      {"https://10.1.2.3:4004#", false},
      {"https://10.1.2.3:4004#top", false},
      {"https://user@10.1.2.3:4004", false},
      {"https://user:pw@10.1.2.3:4004", false},
      {"http://10.1.2.3:4004", false},
      {"http://localhost:4004", false},
      {"http://127.0.0.1:4004/", false},
      {"not a url", false},
      {"", false},
  };
  // Each endpoint is checked alone and inside a whole record; since secure() carries a
  // certificate, both answers agree on every row.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_endpoint(c.endpoint), c.valid) << c.endpoint;
    EXPECT_EQ(is_valid_connection(secure(c.endpoint)), c.valid) << c.endpoint;
  }
}

TEST(ConnectionValidity, SchemeInCapitalsPassesTheEndpointTestButNotTheRecord) {
  // The URL parser lowers the scheme; the record test compares the stored text itself.
  EXPECT_TRUE(is_valid_endpoint("HTTPS://10.1.2.3:4004"));
  EXPECT_FALSE(is_valid_connection(secure("HTTPS://10.1.2.3:4004")));
}

TEST(ConnectionValidity, LoopbackHttpOnlyWithoutCertificate) {
  Connection plain{.endpoint = "http://127.0.0.1:4004", .token = kValidToken, .ca_pem = ""};
  EXPECT_TRUE(is_valid_connection(plain));
  plain.ca_pem = "x";
  EXPECT_FALSE(is_valid_connection(plain));
}

// Exactly 64 characters, each a hex digit in either case. 63 or 65 fail, and so does a single 'g'
// or space in the last place.
TEST(ConnectionValidity, TokenLengthAndAlphabet) {
  struct Case {
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {std::string(64, 'a'), true},
      {std::string(64, 'F'), true},
      {std::string(32, '0') + std::string(32, '9'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Connection connection = secure("https://10.1.2.3:4004");
    connection.token = c.token;
    EXPECT_EQ(is_valid_connection(connection), c.valid) << '"' << c.token << '"';
  }
}

// The boundary is 15999 bytes accepted and 16000 refused; an empty certificate is accepted with an
// https endpoint.
TEST(ConnectionValidity, CertificateTextUpTo15999BytesAndMayBeEmpty) {
  Connection connection = secure("https://10.1.2.3:4004");
  connection.ca_pem = std::string(15999, 'x');
  EXPECT_TRUE(is_valid_connection(connection));
  connection.ca_pem.push_back('x');
  EXPECT_FALSE(is_valid_connection(connection));
  connection.ca_pem.clear();
  EXPECT_TRUE(is_valid_connection(connection));
}

TEST(ConnectionValidity, LocalHostReadsPlainDottedDecimalOnly) {
  struct Case {
    const char* host;
    bool local;
  };
  const Case cases[] = {
      {"localhost", true},   {"127.0.0.1", true},   {"127.255.0.9", true},
      {"10.0.0.0", true},    {"192.168.0.1", true}, {"LOCALHOST", false},
      {"localhost.", false}, {"010.0.0.1", false},  {"10.0.0", false},
      {"10.0.0.1.2", false}, {"10.0.0.256", false}, {"-10.0.0.1", false},
      {"+10.0.0.1", false},  {"10..0.1", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
}

TEST(ConnectionJson, WrittenCompactInFieldOrderWithUtf8Kept) {
  // Positional initialisation in field order: endpoint, token, onboarding_completed, ca_pem,
  // enrolled_device, the same order the keys appear in the expected text.
  const Connection connection{"https://10.1.2.3:4004", kValidToken, true,
                              "-----BEGIN\n\"Zertifikat\" für Ärzte\n", false};
  // Quotes and newlines come out escaped while the non-ASCII letters stay as raw UTF-8 bytes; the
  // next line checks the round trip gives an equal record.
  EXPECT_EQ(write_connection_json(connection),
            R"({"endpoint":"https://10.1.2.3:4004","token":")" + kValidToken +
                R"(","onboarding_completed":true,"ca_pem":"-----BEGIN\n\"Zertifikat\" für Ärzte\n","enrolled_device":false})");
  EXPECT_EQ(read_connection_json(write_connection_json(connection)), connection);
}

TEST(ConnectionJson, AbsentOptionalKeysReadAsFalseAndEmpty) {
  // Keys may come in any order. A missing onboarding_completed or enrolled_device reads as false
  // and a missing ca_pem as empty.
  const auto read =
      read_connection_json(R"({"token":")" + kValidToken + R"(","endpoint":"http://127.0.0.1:4004"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Connection{.endpoint = "http://127.0.0.1:4004", .token = kValidToken, .ca_pem = ""}));
}

TEST(ConnectionJson, ReaderRefusesWhatIsNoRecord) {
  const std::string token = R"("token":")" + kValidToken + R"(")";
  const std::string endpoint = R"("endpoint":"https://10.1.2.3:4004")";
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown keys with nested values, a key differing only in case ("Token") and trailing
  // whitespace are ignored. A missing or repeated required key, wrong types including null,
  // trailing non-space text, an array or empty text make the record unreadable.
  const Case cases[] = {
      {"{" + endpoint + "," + token + "}", true},
      {"{" + endpoint + "," + token + "} \t\r\n", true},
      {"{" + endpoint + "," + token + R"(,"extra":{"deep":[1,null]},"Token":5})", true},
      {"{" + endpoint + "}", false},
      {"{" + token + "}", false},
      {"{" + endpoint + "," + token + "," + token + "}", false},
      {"{" + endpoint + R"(,"token":5})", false},
      {"{" + endpoint + "," + token + R"(,"onboarding_completed":null})", false},
      {"{" + endpoint + "," + token + R"(,"onboarding_completed":"true"})", false},
      {"{" + endpoint + "," + token + R"(,"ca_pem":null})", false},
      {"{" + endpoint + "," + token + R"(,"enrolled_device":1})", false},
      {"{" + endpoint + "," + token + "} x", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_connection_json(c.text).has_value(), c.readable) << c.text;
}

}  // namespace
}  // namespace ordalo::connector
