/*
 * Checks connector_status and check_saved_connection against the simulator, which serves this PC's
 * server over HTTPS, with a trust file and service token in ProgramData. Both read the saved
 * connection through the fixture's store lock. When the saved connection is a plain http loopback
 * connection, it is upgraded to https with the trust file's certificate and written back. The
 * report then lists which checks passed, or a reason. The memory store's fault switch and read
 * hook show two more things: a refused write keeps the plain connection, and a connection stored
 * in the meantime is not overwritten.
 */
#include "connector/connector_status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "connector/store/saved_connection.hpp"
#include "connector_fixture.hpp"
#include "support/awaited.hpp"

namespace ordalo::connector {
namespace {

using Json = nlohmann::json;
using testing::ConnectorWorld;

// Written to the service file and accepted by the simulator, so a saved connection with this token
// passes every check.
const std::string kSavedToken(64, '5');
const std::string kOtherToken(64, '4');  // sorts before kSavedToken
const char* const kPlain = "http://127.0.0.1:4004";
const char* const kSecure = "https://127.0.0.1:4004";
// The report of a check where every step passed; reports compare byte for byte, so key order
// counts.
const char* const kPassed =
    R"({"decoded":true,"deviceAccess":true,"employeeLogin":false,"identityPreserved":true,)"
    R"("ok":true,"tlsVerified":true})";

// This PC's server with its trust file and service token, reachable over HTTPS.
class SavedConnectionRoad : public ConnectorWorld {
 protected:
  // Order matters: the trust file and service token must exist before any status or report call
  // reads them.
  void SetUp() override {
    ConnectorWorld::SetUp();
    if (IsSkipped()) return;
    trust_file(simulator().ca_pem());
    service_token(kSavedToken);
    simulator().accept_tokens({kSavedToken});
  }

  // Blocks until StatusDone is called; a success with nothing saved renders as "null".
  std::string status() {
    auto answer = testing::awaited<Result<json::Record>>(
        [&](StatusDone done) { connector_status(lock_, calls_, std::move(done)); });
    return answer ? json::write(*answer) : answer.error();
  }
  // The report is a JSON value in every outcome, failures included, so there is no error branch.
  std::string report() {
    return json::write(testing::awaited<json::Value>(
        [&](CheckReported done) { check_saved_connection(lock_, calls_, std::move(done)); }));
  }
};

TEST_F(SavedConnectionRoad, StoredUpgradedReportedCheckedAndForgotten) {
  // Plain loopback with an empty certificate and the enrolled flag set; the status call below
  // performs the upgrade.
  save({.endpoint = kPlain, .token = kSavedToken, .onboarding_completed = true, .ca_pem = "", .enrolled_device = true});

  EXPECT_EQ(status(),
            R"({"id":"https://127.0.0.1:4004","name":"Gespeicherter Ordalo-Server",)"
            R"("address":"https://127.0.0.1:4004","local":true,"onboardingComplete":true,)"
            R"("requiresTrust":false,"deviceLoginFirst":false,"certificateChanged":false,)"
            R"("certificateFingerprint":null})");
  EXPECT_EQ(saved(), (Connection{.endpoint = kSecure, .token = kSavedToken, .onboarding_completed = true,
                                 .ca_pem = simulator().ca_pem()}))
      << "onboarding kept, enrolment cleared";

  // Reset so that only the report's requests are counted; a single request shows the https
  // connection skipped the upgrade probe.
  simulator().reset();
  simulator().accept_tokens({kSavedToken});
  EXPECT_EQ(report(), kPassed);
  const auto received = simulator().requests();
  ASSERT_EQ(received.size(), 1u) << "an HTTPS connection is not probed for an upgrade";
  EXPECT_EQ(received[0]["path"], "/v1/t2med/chart-status");
  EXPECT_EQ(received[0]["headers"]["authorization"], "Bearer " + kSavedToken);
  // Unlike the import probe, the saved-connection check sends sessionId as null.
  EXPECT_EQ(received[0]["body"], R"({"groupId":"","sessionId":null})");

  // A fresh session is passed to disconnect. Afterwards, status answers null and the report gives
  // connection_missing.
  session::SessionState session;
  ASSERT_TRUE(disconnect_connector(session, lock_));
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(status(), "null");
  EXPECT_EQ(report(), R"({"ok":false,"reason":"connection_missing"})");
}

// Plain saved connections are upgraded before the probe. The two existing_https_trust_required
// cases differ in cause: a saved token the server does not take although it takes the service
// file's token, and a 503 from /health.
TEST_F(SavedConnectionRoad, CheckReportsByOutcome) {
  struct Case {
    const char* name;
    Connection saved;
    std::function<void(const testing::Simulator&)> arrange;
    const char* report;
  };
  // Read once before the cases, because the https cases save this certificate as their pinned
  // root.
  const std::string ca = simulator().ca_pem();
  const Case cases[] = {
      {"plain loopback upgraded and accepted",
       {.endpoint = kPlain, .token = kSavedToken, .ca_pem = ""},
       nullptr,
       kPassed},
      {"access refused",
       {.endpoint = kSecure, .token = kSavedToken, .ca_pem = ca},
       [](const auto& sim) { sim.accept_tokens({}); },
       R"({"decoded":true,"deviceAccess":false,"employeeLogin":false,"identityPreserved":true,)"
       R"("ok":false,"tlsVerified":true})"},
      {"no answer to the probe",
       {.endpoint = kSecure, .token = kSavedToken, .ca_pem = ca},
       [](const auto& sim) { sim.script({{"path", "/v1/t2med/chart-status"}, {"cut", "before"}}); },
       R"({"decoded":true,"ok":false,"reason":"connection_unreachable"})"},
      {"certificate of another CA",
       {.endpoint = kSecure, .token = kSavedToken, .ca_pem = ca},
       [](const auto& sim) { sim.serve_certificate("other"); },
       R"({"decoded":true,"ok":false,"reason":"connection_unreachable"})"},
      {"the server accepts another token of this PC",
       {.endpoint = kPlain, .token = kOtherToken, .ca_pem = ""},
       nullptr,
       R"({"decoded":true,"identityPreserved":true,"ok":false,)"
       R"("reason":"existing_https_trust_required"})"},
      {"this PC's server unhealthy",
       {.endpoint = kPlain, .token = kSavedToken, .ca_pem = ""},
       [](const auto& sim) { sim.script({{"path", "/health"}, {"status", 503}}); },
       R"({"decoded":true,"identityPreserved":true,"ok":false,)"
       R"("reason":"existing_https_trust_required"})"},
  };
  // Arrange runs before save, and saving in each iteration replaces whatever the previous case
  // upgraded.
  for (const auto& c : cases) {
    simulator().reset();
    simulator().accept_tokens({kSavedToken});
    if (c.arrange) c.arrange(simulator());
    save(c.saved);
    EXPECT_EQ(report(), c.report) << c.name;
  }
}

// With writes failing, status returns the store's error text and the report gives
// connection_upgrade_failed. After the fault is cleared, the plain connection is still stored
// unchanged.
TEST_F(SavedConnectionRoad, StoreRefusingTheUpgradeLeavesThePlainConnection) {
  const Connection plain{.endpoint = kPlain, .token = kSavedToken, .ca_pem = ""};
  save(plain);
  memory_->set_fault(MemoryCredentialStore::Fault::WriteFails);
  EXPECT_EQ(status(), "Verbindung nicht im System-Zugangsspeicher gespeichert.");
  EXPECT_EQ(report(), R"({"decoded":true,"ok":false,"reason":"connection_upgrade_failed"})");
  memory_->set_fault(MemoryCredentialStore::Fault::None);
  EXPECT_EQ(saved(), plain);
}

TEST_F(SavedConnectionRoad, UpgradeDoesNotOverwriteAConnectionStoredMeanwhile) {
  save({.endpoint = kPlain, .token = kSavedToken, .ca_pem = ""});
  const Connection connected_meanwhile{"https://192.168.178.20:4004", kOtherToken, true, "PEM",
                                       true};
  // Another command stores its connection right after the upgrade has read the plain one.
  memory_->after_next_read([&](MemoryCredentialStore& store) {
    store.put_text(write_connection_json(connected_meanwhile));
  });
  // Compared after the status call: an equal count means no counted store write happened during
  // the upgrade.
  const int writes_before = memory_->writes();

  // Status reports the connection stored meanwhile (not local, device login first) instead of the
  // upgraded plain one.
  EXPECT_EQ(status(),
            R"({"id":"https://192.168.178.20:4004","name":"Gespeicherter Ordalo-Server",)"
            R"("address":"https://192.168.178.20:4004","local":false,"onboardingComplete":true,)"
            R"("requiresTrust":false,"deviceLoginFirst":true,"certificateChanged":false,)"
            R"("certificateFingerprint":null})");
  EXPECT_EQ(saved(), connected_meanwhile);
  EXPECT_EQ(memory_->writes(), writes_before);
  EXPECT_EQ(bearer_tokens_received(), std::vector<std::string>{"Bearer " + kSavedToken})
      << "the probe ran, and offered no token of the other server";
}

}  // namespace
}  // namespace ordalo::connector
