/*
 * Tests the status and the check report for a saved connection on paths that end before any
 * request is sent, plus the candidate JSON built from a saved connection and the device access
 * request. The StatusWithoutServer fixture keeps a MemoryCredentialStore inside a
 * ConnectionStoreLock and passes that lock, with a ServerCalls bundle, to connector_status or
 * check_saved_connection. testing::awaited turns each callback-style call into a returned value.
 * The fixture also keeps the raw store pointer, so tests can read back the stored text and count
 * writes after the call.
 */
#include "connector/connector_status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "connector/store/saved_connection.hpp"
#include "support/awaited.hpp"
#include "support/memory_credential_store.hpp"

// What the status and the check answer without reaching any server: every case here stops
// before the first request (no trust file, no usable certificate, nothing saved).
namespace ordalo::connector {
namespace {

// One fixed 64-character token, used by every connection built in this file.
const std::string kStatusToken(64, 'e');

// The expected text fixes both member order and content. The token does not appear in it, id and
// address both carry the endpoint, and certificateFingerprint stays null.
TEST(SavedServerCandidate, JsonInDeclaredOrderWithoutSecrets) {
  const Connection connection{.endpoint = "https://192.168.178.20:4004", .token = kStatusToken,
                              .onboarding_completed = true, .ca_pem = "PEM", .enrolled_device = true};
  EXPECT_EQ(json::write(candidate_to_json(saved_server_candidate(connection))),
            R"({"id":"https://192.168.178.20:4004","name":"Gespeicherter Ordalo-Server",)"
            R"("address":"https://192.168.178.20:4004","local":false,"onboardingComplete":true,)"
            R"("requiresTrust":false,"deviceLoginFirst":true,"certificateChanged":false,)"
            R"("certificateFingerprint":null})");
}

TEST(SavedServerCandidate, LocalIsASubstringTestOfTheEndpoint) {
  struct Case {
    const char* endpoint;
    bool local;
  };
  const Case cases[] = {
      {"https://127.0.0.1:4004", true},
      {"http://127.0.0.1:4004", true},
      {"https://localhost:4004", true},
      {"https://127.0.0.10:4004", true},
      {"https://10.127.0.1:4004", false},  // holds "127.0.1", not the nine characters "127.0.0.1"
      {"https://192.168.178.20:4004", false},
  };
  for (const auto& c : cases) {
    const Connection connection{.endpoint = c.endpoint, .token = kStatusToken, .ca_pem = ""};
    EXPECT_EQ(saved_server_candidate(connection).local, c.local) << c.endpoint;
  }
}

class StatusWithoutServer : public ::testing::Test {
 protected:
  // Removes ProgramData from the process environment before each test, so the results do not
  // depend on the machine running them.
  void SetUp() override { ::unsetenv("ProgramData"); }

  // Writes the connection exactly as write_connection_json serializes it, which is the same text
  // the tests later compare with memory_->text().
  void save(const Connection& connection) {
    memory_->put_text(write_connection_json(connection));
  }
  std::string report() { return report_of(lock_); }
  // Blocks until check_saved_connection calls back, then writes the reported value as JSON text so
  // it can be compared byte for byte with the expected strings.
  std::string report_of(ConnectionStoreLock& lock) {
    return json::write(testing::awaited<json::Value>(
        [&](CheckReported done) { check_saved_connection(lock, calls_, std::move(done)); }));
  }
  Result<json::Record> status() {
    return testing::awaited<Result<json::Record>>(
        [&](StatusDone done) { connector_status(lock_, calls_, std::move(done)); });
  }

  // The lock below takes ownership of this store through the unique_ptr, so the raw pointer is
  // only for reading. It is declared before lock_ because lock_ is built from it.
  MemoryCredentialStore* memory_ = new MemoryCredentialStore;
  ConnectionStoreLock lock_{std::unique_ptr<CredentialStore>(memory_)};
  TransferLoop transfers_;
  Runtime runtime_{1, 1};
  // calls_ refers to transfers_ and runtime_. Both are declared above it, so they exist when it is
  // initialized.
  const ServerCalls calls_{.transfers = transfers_, .runtime = runtime_};
};

// With nothing saved, the status succeeds with a JSON null instead of failing, while the check
// reports connection_missing.
TEST_F(StatusWithoutServer, NothingSaved) {
  const auto status = this->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(json::write(*status), "null");
  EXPECT_EQ(report(), R"({"ok":false,"reason":"connection_missing"})");
}

TEST_F(StatusWithoutServer, PlainLoopbackWithoutTrustFileStaysAndIsNotTrusted) {
  const Connection plain{.endpoint = "http://127.0.0.1:4004", .token = kStatusToken, .onboarding_completed = true,
                         .ca_pem = ""};
  save(plain);
  const auto status = this->status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["id"], "http://127.0.0.1:4004");
  EXPECT_EQ((*status)["address"], "http://127.0.0.1:4004");
  EXPECT_EQ((*status)["local"], true);
  EXPECT_EQ(report(),
            R"({"decoded":true,"identityPreserved":true,"ok":false,)"
            R"("reason":"existing_https_trust_required"})");
  // The check read the plain http loopback entry and refused it for lacking HTTPS trust, yet left
  // it in place: there were no writes, and the stored bytes equal what save wrote.
  EXPECT_EQ(memory_->writes(), 0);
  EXPECT_EQ(memory_->text(), write_connection_json(plain));
}

TEST_F(StatusWithoutServer, ReportsThatStopBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool poisoned;
    const char* report;
  };
  // A connection that is not a JSON object and a record whose fields do not validate both read as
  // connection_unreadable. A PEM that holds no certificate is decoded first and then fails as
  // connection_tls_invalid.
  const Case cases[] = {
      {"unreadable", "[]", false, R"({"ok":false,"reason":"connection_unreadable"})"},
      {"invalid record", R"({"endpoint":"x","token":"y"})", false,
       R"({"ok":false,"reason":"connection_unreadable"})"},
      {"store lock poisoned", std::nullopt, true, R"({"ok":false,"reason":"connection_unreadable"})"},
      {"certificate unusable",
       write_connection_json({.endpoint = "https://10.1.2.3:4004", .token = kStatusToken, .ca_pem = "no certificate"}),
       false, R"({"decoded":true,"ok":false,"reason":"connection_tls_invalid"})"},
  };
  for (const auto& c : cases) {
    // Each case gets its own store and lock, so a poisoned lock cannot carry over into the next
    // case.
    MemoryCredentialStore* memory = new MemoryCredentialStore;
    ConnectionStoreLock lock{std::unique_ptr<CredentialStore>(memory)};
    // When stored is nullopt, a well-formed connection is written, so in that case only the
    // poisoned lock makes the check fail.
    memory->put_text(c.stored.value_or(write_connection_json(
        {.endpoint = "https://10.1.2.3:4004", .token = kStatusToken, .ca_pem = ""})));
    if (c.poisoned) lock.poison();
    EXPECT_EQ(report_of(lock), c.report) << c.name;
  }
}

// The check turns a poisoned lock into connection_unreadable, but the status call fails outright
// and passes on the store's own error text.
TEST_F(StatusWithoutServer, PoisonedLockRejectsTheStatusWithItsText) {
  save({.endpoint = "https://10.1.2.3:4004", .token = kStatusToken, .ca_pem = ""});
  lock_.poison();
  const auto status = this->status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Zugangsspeicher gesperrt.");
}

// The request goes to the chart-status path on the saved endpoint, carries only the bearer token
// header, and sends an empty group with a null session.
TEST(DeviceAccessRequest, PostsTheTokenAndAnEmptyGroup) {
  const auto request =
      device_access_request({.endpoint = "https://10.1.2.3:4004", .token = kStatusToken, .ca_pem = ""});
  EXPECT_EQ(request.method, HttpMethod::Post);
  EXPECT_EQ(request.url, "https://10.1.2.3:4004/v1/t2med/chart-status");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].name, "Authorization");
  EXPECT_EQ(request.headers[0].value, "Bearer " + kStatusToken);
  EXPECT_EQ(request.json_body, R"({"groupId":"","sessionId":null})");
  EXPECT_FALSE(request.time_limit) << "the client's own time limit applies";
}

}  // namespace
}  // namespace ordalo::connector
