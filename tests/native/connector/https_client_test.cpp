/*
 * Tests building the connector HTTP client from a connection and reading a size-limited JSON
 * reply. build_error and read_error reduce each outcome to one string, either a success marker,
 * the rewritten JSON or the error text, so that every table row compares a single value. The
 * client cases show that loopback and private endpoints are built while a public address or a
 * three-character token is refused, and that a given trust PEM must yield a usable certificate.
 */
#include "connector/http/https_client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ordalo::connector {
namespace {

// A 64-character token, the length the accepted cases use.
const std::string kClientToken(64, 'd');

std::string build_error(const Connection& connection) {
  // The transfer loop only has to outlive the build call here, because the test looks at nothing
  // but whether building succeeded.
  TransferLoop transfers;
  auto client = build_connector_client(connection, transfers);
  return client ? "(built)" : client.error();
}

TEST(BuildConnectorClient, RefusesInvalidConnectionsAndUnusableCertificates) {
  struct Case {
    const char* name;
    Connection connection;
    const char* result;
  };
  const Case cases[] = {
      {"plain loopback", {.endpoint = "http://127.0.0.1:4004", .token = kClientToken, .ca_pem = ""}, "(built)"},
      {"secure with system roots",
       {.endpoint = "https://10.1.2.3:4004", .token = kClientToken, .ca_pem = ""},
       "(built)"},
      {"public address",
       {.endpoint = "https://8.8.8.8:4004", .token = kClientToken, .ca_pem = ""},
       "Serveradresse oder Vertrauensdatei ungültig."},
      {"short token",
       {.endpoint = "https://10.1.2.3:4004", .token = "abc", .ca_pem = ""},
       "Serveradresse oder Vertrauensdatei ungültig."},
      {"no PEM at all",
       {.endpoint = "https://10.1.2.3:4004", .token = kClientToken, .ca_pem = "not a certificate"},
       "Serverzertifikat ungültig."},
      {"PEM block that is no certificate",
       {"https://10.1.2.3:4004", kClientToken, false,
        "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n", false},
       "Serverzertifikat ungültig."},
  };
  for (const auto& c : cases) EXPECT_EQ(build_error(c.connection), c.result) << c.name;
}

std::string read_error(HttpResponse reply) {
  auto value = read_limited_json_body(std::move(reply));
  return value ? json::write(*value) : value.error();
}

TEST(ReadLimitedJsonBody, AnyJsonUpTo8192Bytes) {
  // A JSON string of 8,190 x's plus its two quotes is exactly 8,192 bytes, so one extra space
  // gives the 8,193-byte case.
  const std::string at_limit = "\"" + std::string(8190, 'x') + "\"";
  struct Case {
    const char* name;
    HttpResponse reply;
    std::string result;
  };
  // The body state is checked before the content: TooLarge or Incomplete bodies are refused even
  // when their bytes parse. Whitespace around a value is allowed, and " 7 " comes back as 7.
  const Case cases[] = {
      {"object", {200, R"({"a":1})", BodyState::Complete}, R"({"a":1})"},
      {"array", {200, "[1,2]", BodyState::Complete}, "[1,2]"},
      {"bare number", {200, " 7 ", BodyState::Complete}, "7"},
      {"8,192 bytes", {200, at_limit, BodyState::Complete}, at_limit},
      {"8,193 bytes", {200, at_limit + " ", BodyState::Complete}, "Serverantwort zu groß."},
      {"stopped at the limit", {200, "{", BodyState::TooLarge}, "Serverantwort zu groß."},
      {"cut short", {200, R"({"a":1})", BodyState::Incomplete}, "Serverantwort nicht vollständig."},
      {"empty", {200, "", BodyState::Complete}, "Serverantwort ungültig."},
      {"not JSON", {200, "<html>", BodyState::Complete}, "Serverantwort ungültig."},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.reply), c.result) << c.name;
}

}  // namespace
}  // namespace ordalo::connector
