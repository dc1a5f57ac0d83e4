// `connect_connector` against the practice-server simulator on 127.0.0.1:4004, over real HTTPS
// with the server's certificate pinned: this PC's server by its endpoint, and the same server
// as a found LAN candidate that enrols this workstation as a device.

#include "connector/connect_connector.hpp"

#include <gtest/gtest.h>

#include <string>

#include "connector/trust/certificate_fingerprint.hpp"
#include "connector/connector_health.hpp"
#include "connector/connector_status.hpp"
#include "connector/http/https_client.hpp"
#include "connector/store/saved_connection.hpp"
#include "connector_fixture.hpp"
#include "support/awaited.hpp"
#include "core/crypto.hpp"

namespace ordalo::connector {
namespace {

using testing::ConnectorWorld;

// The simulator accepts this token and SetUp stores it as the service token, so a connection to
// this PC's server saves it.
const std::string kServiceToken(64, '5');
const std::string kThisPc = "https://127.0.0.1:4004";

class ConnectToSimulator : public ConnectorWorld {
 protected:
  void SetUp() override {
    ConnectorWorld::SetUp();
    if (IsSkipped()) return;
    // The test trusts the simulator's CA file, so the this-PC server passes the pinned HTTPS check
    // without the user confirming trust.
    trust_file(simulator().ca_pem());
    service_token(kServiceToken);
    simulator().accept_tokens({kServiceToken});
  }

  // The real HTTPS client and health check, with the test's own store, lists and session.
  ConnectServices services() {
    // The link services come from the real HTTPS setup, bound to the fixture's own candidate list,
    // pending list and session, so tests can inspect all of them afterwards.
    return ConnectServices{
        .link = https_connect_services(calls_, lock_, candidates_, pending_, session_).link,
        .check_direct = [this](std::string_view endpoint, DirectChecked done) {
          check_connector_health(endpoint, lock_, calls_, std::move(done));
        },
        .store = lock_,
        .candidates = candidates_,
        .pending = pending_,
        .session = session_,
    };
  }

  // The simulator as the discovery commands would have found it, with the certificate `pem`.
  std::string found_with(const std::string& pem) {
    // The candidate is remembered under the id from lan_candidate_id and stamped with the list's
    // clock; connect then takes that same id.
    const DiscoveredConnector server{kThisPc, certificate_fingerprint(pem).value_or(""), pem};
    auto held = candidates_.list().lock();
    remember_lan_candidate(**held, LanCandidate{lan_candidate_id(server), server, candidates_.now()});
    return lan_candidate_id(server);
  }

  Result<json::Record> connect(const ConnectArguments& arguments) {
    // Blocks until connect_connector calls its callback and returns what it passed.
    return testing::awaited<Result<json::Record>>(
        [&](ConnectDone done) { connect_connector(arguments, services(), std::move(done)); });
  }

  std::string status() {
    auto answer = testing::awaited<Result<json::Record>>(
        [&](StatusDone done) { connector_status(lock_, calls_, std::move(done)); });
    // The status as JSON text, or its error text, so tests can compare strings or search them.
    return answer ? json::write(*answer) : answer.error();
  }

  LanCandidates candidates_;
  PendingDeviceConnections pending_;
  session::SessionState session_;
};

TEST_F(ConnectToSimulator, ThisPcServerIsCheckedAndStored) {
  // An endpoint id with no trust confirmation: the trusted file is enough, and the answer names
  // the server as the saved local one.
  auto answer = connect(ConnectArguments{.id = kThisPc, .trust_confirmed = false, .replace_certificate = std::nullopt});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::write(*answer),
            R"({"id":"https://127.0.0.1:4004","name":"Gespeicherter lokaler Ordalo-Server","address":"https://127.0.0.1:4004","local":true,)"
            R"("onboardingComplete":false,"requiresTrust":false,"deviceLoginFirst":false,"certificateChanged":false,"certificateFingerprint":null})");
  EXPECT_EQ(saved(), (Connection{.endpoint = kThisPc, .token = kServiceToken, .ca_pem = simulator().ca_pem()}));
  // A successful connect moves the session epoch from 0 to 1.
  EXPECT_EQ(session_.epoch(), 1u);
  // Status describes the same server as the connect answer, but with its own name text.
  EXPECT_EQ(status(),
            R"({"id":"https://127.0.0.1:4004","name":"Gespeicherter Ordalo-Server","address":"https://127.0.0.1:4004","local":true,)"
            R"("onboardingComplete":false,"requiresTrust":false,"deviceLoginFirst":false,"certificateChanged":false,"certificateFingerprint":null})");
}

TEST_F(ConnectToSimulator, FoundServerIsTrustedEnrolledStoredAndThenReachable) {
  const auto id = found_with(simulator().ca_pem());
  // A found candidate with trust confirmed is checked and then enrolled as a device, so the answer
  // asks for a device login first.
  auto answer = connect(ConnectArguments{.id = id, .trust_confirmed = true, .replace_certificate = std::nullopt});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["id"], kThisPc);
  EXPECT_EQ((*answer)["deviceLoginFirst"], true);

  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->enrolled_device);
  EXPECT_EQ(stored->ca_pem, simulator().ca_pem());

  const auto received = simulator().requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["path"], "/health");
  EXPECT_EQ(received[1]["path"], "/v1/devices/enroll");
  EXPECT_EQ(received[1]["headers"]["content-type"], "application/json");
  // The enrolment sends a newly made token, and the device id is the first 32 hex digits of that
  // token's SHA-256.
  EXPECT_EQ(received[1]["body"], R"({"deviceId":")" + crypto::sha256_hex(stored->token).substr(0, 32) +
                                     R"(","token":")" + stored->token + R"("})");
  // Neither the health check nor the enrolment carried a bearer token.
  EXPECT_TRUE(bearer_tokens_received().empty()) << "no token goes to a server before it is trusted";

  EXPECT_NE(status().find(R"("deviceLoginFirst":true)"), std::string::npos) << status();
  // The enrolled token now opens the server, with its certificate pinned.
  auto client = build_connector_client(*stored, transfers_);
  ASSERT_TRUE(client) << client.error();
  auto reply = testing::send_and_wait(*client, device_access_request(*stored));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

TEST_F(ConnectToSimulator, ServerWithAnotherCertificateIsRefusedBeforeEnrolment) {
  const auto id = found_with(simulator().ca_pem());
  // The server now presents a different certificate from the one the candidate was found with.
  simulator().serve_certificate("other");
  auto answer = connect(ConnectArguments{.id = id, .trust_confirmed = true, .replace_certificate = std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Serverzertifikat oder Erreichbarkeit konnte nicht bestätigt werden.");
  EXPECT_FALSE(saved());
  // The refusal happens before any request is recorded by the simulator, so nothing is enrolled or
  // saved.
  EXPECT_TRUE(simulator().requests().empty());
}

TEST_F(ConnectToSimulator, EnrolmentRefusedByTheServer) {
  const auto id = found_with(simulator().ca_pem());
  // A 409 on enrolment turns into the German device-limit text, and no connection is saved.
  simulator().script({{"path", "/v1/devices/enroll"}, {"status", 409}, {"body", {{"error", "device_limit"}}}});
  auto answer = connect(ConnectArguments{.id = id, .trust_confirmed = true, .replace_certificate = std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen.");
  EXPECT_FALSE(saved());
}

}  // namespace
}  // namespace ordalo::connector
