/*
 * Runs check_connector_health for an endpoint against the simulator, using the trust file, service
 * token files and saved connection the fixture writes. checked() blocks on the HealthChecked
 * callback, and check() flattens its result to "(ok token)" or the error text. The tests pin down
 * several things: how the /health answer is judged, in which order tokens are offered to the
 * chart-status probe, which certificate is trusted for which endpoint, that proxy variables are
 * ignored, and that bad endpoints fail before any request. The last test uses the client and
 * read_limited_json_body directly at the body limit.
 */
#include "connector/connector_health.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "connector_fixture.hpp"
#include "support/awaited.hpp"

namespace ordalo::connector {
namespace {

using Json = nlohmann::json;
using testing::ConnectorWorld;

// Tokens told apart by their fill character, so a bearer header shows which source was tried.
const std::string kFirst(64, '1');
const std::string kSecond(64, '2');
const std::string kThird(64, '3');
const char* const kLoopback = "https://127.0.0.1:4004";

class HealthCheck : public ConnectorWorld {
 protected:
  Result<Connection> checked(const std::string& endpoint = kLoopback) {
    return testing::awaited<Result<Connection>>(
        [&](HealthChecked done) { check_connector_health(endpoint, lock_, calls_, std::move(done)); });
  }
  std::string check(const std::string& endpoint = kLoopback) {
    auto result = checked(endpoint);
    return result ? "(ok " + result->token + ")" : result.error();
  }
};

// A complete connection combines the endpoint, the accepted service token and the trust file's
// certificate.
TEST_F(HealthCheck, TrustFileAndServiceTokenGiveACompleteConnection) {
  trust_file(simulator().ca_pem());
  service_token(kFirst);
  simulator().accept_tokens({kFirst});
  const auto result = checked();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Connection{.endpoint = kLoopback, .token = kFirst, .ca_pem = simulator().ca_pem()}));
}

TEST_F(HealthCheck, HealthAnswersThatAreRefused) {
  struct Case {
    const char* name;
    Json answer;
    const char* result;
  };
  // A valid health body; each case changes one thing about it or about the reply around it.
  const Json good = {{"service", "norvi-connector"}, {"ok", true}};
  const Case cases[] = {
      {"ok as a string", {{"body", {{"service", "norvi-connector"}, {"ok", "true"}}}},
       "Kein Ordalo-Server."},
      {"another service", {{"body", {{"service", "norvi"}, {"ok", true}}}}, "Kein Ordalo-Server."},
      {"not an object", {{"body", Json::array({good})}}, "Kein Ordalo-Server."},
      {"empty 2xx body", {{"status", 200}, {"body", ""}}, "Serverantwort ungültig."},
      {"no JSON", {{"body", "<html>ok</html>"}}, "Serverantwort ungültig."},
      {"body cut short", {{"body", good}, {"cut", "body"}}, "Serverantwort ungültig."},
      // The same cap as connect_connector's health check: one reply cannot pass one and fail
      // the other.
      {"longer than 8 KiB",
       {{"body", {{"service", "norvi-connector"}, {"ok", true}, {"padding", std::string(9000, 'x')}}}},
       "Serverantwort ungültig."},
      {"503", {{"status", 503}, {"body", good}}, "Server nicht erreichbar."},
      {"302 not followed",
       {{"status", 302}, {"headers", {{"location", "/health-moved"}}}, {"body", good}},
       "Server nicht erreichbar."},
      {"slower than 0.75 s", {{"delayMs", 1500}, {"body", good}}, "Server nicht erreichbar."},
      {"connection dropped", {{"cut", "before"}}, "Server nicht erreichbar."},
  };
  trust_file(simulator().ca_pem());
  service_token(kFirst);
  // The trust file and token are written once; reset clears the previous case's script and
  // requests.
  for (const auto& c : cases) {
    simulator().reset();
    simulator().accept_tokens({kFirst});
    Json answer = c.answer;
    // Every case scripts /health, so a probe or retry would show up as a second request.
    answer["path"] = "/health";
    simulator().script(answer);
    EXPECT_EQ(check(), c.result) << c.name;
    const auto received = simulator().requests();
    ASSERT_FALSE(received.empty()) << c.name;
    EXPECT_EQ(received[0]["path"], "/health") << c.name;
    EXPECT_EQ(received.size(), 1u) << c.name << ": no redirect followed, no token tried";
  }
}

TEST_F(HealthCheck, TokensAreTriedInOrderUntilOneIsAccepted) {
  // Two from the service files, the third is the saved connection's own, for this endpoint.
  trust_file(simulator().other_ca_pem());
  // The bootstrap file is written first but tried second, after the default service.json; the
  // order of tries does not follow the order of writing.
  service_token(kSecond, "NORVI/Server/bootstrap/service.json");
  service_token(kFirst);
  // The saved connection is for this very endpoint, so its token is tried last and its certificate
  // overrides the trust file's other CA.
  save({.endpoint = kLoopback, .token = kThird, .ca_pem = simulator().ca_pem()});
  simulator().accept_tokens({kThird});

  const auto result = checked();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->token, kThird);
  EXPECT_EQ(result->ca_pem, simulator().ca_pem()) << "the saved certificate wins over the trust file";
  EXPECT_EQ(bearer_tokens_received(),
            (std::vector<std::string>{"Bearer " + kFirst, "Bearer " + kSecond, "Bearer " + kThird}));
  const auto received = simulator().requests();
  // One /health request plus three chart-status probes; index 1 is the first probe.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[1]["method"], "POST");
  EXPECT_EQ(received[1]["path"], "/v1/t2med/chart-status");
  EXPECT_EQ(received[1]["body"], R"({"groupId":""})");
}

TEST_F(HealthCheck, WithoutAcceptedTokenTheHealthIsStillChecked) {
  trust_file(simulator().ca_pem());
  // With no service token, only /health is requested and the check still ends in the
  // missing-access message.
  EXPECT_EQ(check(),
            "Server gefunden, aber keine lokale Zugangsberechtigung verfügbar. "
            "Gerätefreigabe ist erforderlich.");
  const auto received = simulator().requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["path"], "/health");

  // A token the server refuses ends in the same message as having no token at all.
  service_token(kFirst);
  simulator().accept_tokens({kSecond});
  EXPECT_EQ(check(),
            "Server gefunden, aber keine lokale Zugangsberechtigung verfügbar. "
            "Gerätefreigabe ist erforderlich.");
}

TEST_F(HealthCheck, PlaceholderTokenIsNeverSent) {
  trust_file(simulator().ca_pem());
  service_token(kFirst);
  // The simulator would accept a token of 64 'a' characters, yet no bearer header may contain it.
  simulator().accept_tokens({std::string(64, 'a')});
  EXPECT_NE(check(), "(ok " + std::string(64, 'a') + ")");
  for (const auto& header : bearer_tokens_received()) {
    EXPECT_EQ(header.find(std::string(64, 'a')), std::string::npos);
  }
}

TEST_F(HealthCheck, SavedDeviceTokenIsNotOfferedToAnotherEndpoint) {
  trust_file(simulator().ca_pem());
  // The saved token belongs to another endpoint, so no token is offered at all, although the
  // simulator would accept it.
  save({.endpoint = "https://192.168.178.20:4004", .token = kThird, .onboarding_completed = true, .ca_pem = "PEM",
        .enrolled_device = true});
  simulator().accept_tokens({kThird});
  EXPECT_EQ(check(),
            "Server gefunden, aber keine lokale Zugangsberechtigung verfügbar. "
            "Gerätefreigabe ist erforderlich.");
  EXPECT_TRUE(bearer_tokens_received().empty());
}

TEST_F(HealthCheck, PinnedCertificateIsTheOnlyRoot) {
  service_token(kFirst);
  simulator().accept_tokens({kFirst});

  // The trust file's other CA does not verify the server, and a served certificate from another CA
  // is refused even with the right trust file.
  trust_file(simulator().other_ca_pem());
  EXPECT_EQ(check(), "Server nicht erreichbar.");

  trust_file(simulator().ca_pem());
  simulator().serve_certificate("other");
  EXPECT_EQ(check(), "Server nicht erreichbar.");

  simulator().serve_certificate("main");
  EXPECT_EQ(check(), "(ok " + kFirst + ")");
  // The same pinned CA verifies the server under the hostname localhost as well as the loopback
  // address.
  EXPECT_EQ(check("https://localhost:4004"), "(ok " + kFirst + ")")
      << "the server certificate names localhost as well";
}

TEST_F(HealthCheck, SavedEndpointKeepsItsCertificateOthersUseTheTrustFile) {
  service_token(kFirst);
  simulator().accept_tokens({kFirst});
  trust_file(simulator().other_ca_pem());
  // The saved certificate applies only to its own endpoint, so localhost falls back to the trust
  // file's other CA and fails. The service token is accepted before the saved token kSecond would
  // be tried.
  save({.endpoint = kLoopback, .token = kSecond, .ca_pem = simulator().ca_pem()});
  EXPECT_EQ(check(kLoopback), "(ok " + kFirst + ")");
  EXPECT_EQ(check("https://localhost:4004"), "Server nicht erreichbar.");
}

TEST_F(HealthCheck, ProxySettingsOfTheEnvironmentAreIgnored) {
  trust_file(simulator().ca_pem());
  service_token(kFirst);
  simulator().accept_tokens({kFirst});
  const char* variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  // Every proxy points at a port where nothing answers, so the check only passes if they are
  // ignored; they are unset again before the assertion.
  for (const char* name : variables) ::setenv(name, "http://127.0.0.1:9", 1);
  const auto result = check();
  for (const char* name : variables) ::unsetenv(name);
  EXPECT_EQ(result, "(ok " + kFirst + ")");
}

TEST_F(HealthCheck, EndpointAndCertificateChoiceFailWithoutARequest) {
  struct Case {
    const char* name;
    const char* endpoint;
    bool with_trust_file;
    const char* result;
  };
  const Case cases[] = {
      {"public address", "https://8.8.8.8:4004", true,
       "Dieser Server benötigt noch die sichere Netzwerkregistrierung."},
      {"plain loopback while HTTPS is set up", "http://127.0.0.1:4004", true,
       "HTTPS ist eingerichtet. Unverschlüsselte Verbindung wird nicht mehr verwendet."},
      {"no certificate to trust", kLoopback, false, "Server-Vertrauensdatei fehlt."},
  };
  for (const auto& c : cases) {
    if (c.with_trust_file) trust_file(simulator().ca_pem());
    else std::filesystem::remove_all(std::getenv("ProgramData") + std::string("/NORVI"));
    EXPECT_EQ(check(c.endpoint), c.result) << c.name;
  }
  // No case may reach the simulator: all three fail while choosing the endpoint or certificate.
  EXPECT_TRUE(simulator().requests().empty());
}

// The reply body is read piece by piece and never past its limit.
TEST_F(HealthCheck, LimitedJsonBodyThroughTheClient) {
  // Built directly so the body reader can be tested without the health logic around it.
  auto client = build_connector_client({.endpoint = kLoopback, .token = kFirst,
                                        .ca_pem = simulator().ca_pem()}, transfers_);
  ASSERT_TRUE(client) << client.error();
  // 8,190 characters plus two quotes make 8,192 bytes, which passes; one more space makes 8,193
  // and is refused as too large.
  const std::string at_limit = "\"" + std::string(8190, 'x') + "\"";
  struct Case {
    const char* name;
    Json answer;
    std::string result;
  };
  const Case cases[] = {
      {"8,192 bytes", {{"body", at_limit}}, at_limit},
      {"8,193 bytes", {{"body", at_limit + " "}}, "Serverantwort zu groß."},
      {"much larger", {{"body", std::string(1 << 20, ' ')}}, "Serverantwort zu groß."},
      {"cut short", {{"body", R"({"enrolled":true})"}, {"cut", "body"}},
       "Serverantwort nicht vollständig."},
      {"bare number", {{"body", "12"}}, "12"},
  };
  for (const auto& c : cases) {
    Json answer = c.answer;
    answer["path"] = "/v1/devices/enroll";
    simulator().script(answer);
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = std::string(kLoopback) + "/v1/devices/enroll";
    request.json_body = "{}";
    request.body_limit = kLimitedJsonBodyBytes;
    auto reply = testing::send_and_wait(*client, request);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    const auto body = read_limited_json_body(std::move(*reply));
    EXPECT_EQ(body ? json::write(*body) : body.error(), c.result) << c.name;
  }
}

}  // namespace
}  // namespace ordalo::connector
