/*
 * Drives import_connector end to end against the simulated server. Each import writes a connection
 * file into a temporary folder, hands that path to the file-chosen callback and blocks on a
 * promise for the text the page would receive. SetUp seeds a running session and the tests save an
 * older connection. This lets them check two things. A probe the server accepts replaces the
 * stored connection, raises the session epoch to 1 and leaves no session running. Every refusal
 * leaves the store, the epoch and the session as they were. The simulator's recorded requests show
 * what the probe sent.
 */
#include "connector/connection_import.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "connector/store/saved_connection.hpp"
#include "connector_fixture.hpp"

// A connection file for the simulated server, imported through the real access probe.
namespace ordalo::connector {
namespace {

using testing::ConnectorWorld;

// The simulator is told to accept only this token, so an accepted probe shows that the file's own
// token was the one sent.
const std::string kImportedToken(64, '7');
const char* const kImportedEndpoint = "https://127.0.0.1:4004";
// Positional fields in the same order as the designated initializers elsewhere: onboarding
// completed, not an enrolled device. Refusal cases compare the saved connection against this value
// field by field.
const Connection kSavedBefore{"https://192.168.178.20:4004", std::string(64, '8'), true, "OLD PEM",
                              false};

class ConnectionImportRoad : public ConnectorWorld {
 protected:
  // When the base fixture skipped, this returns early, so no folder is made and folder_ stays
  // empty for TearDown.
  void SetUp() override {
    ConnectorWorld::SetUp();
    if (IsSkipped()) return;
    // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/ordalo-import-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The running session carries the old token; the success case expects it gone afterwards, and
    // the refusals expect it still there.
    auto held = session_.session().lock();
    **held = session::T2medSession{"praxis", kSavedBefore.token, std::nullopt};
  }
  void TearDown() override {
    // Nothing is removed when SetUp skipped or failed before the folder was created.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    ConnectorWorld::TearDown();
  }

  // The page's answer as text (the JSON value or the rejection) for a file with this connection.
  std::string import(const Connection& in_file) {
    // Every call writes the same file name, so each case overwrites the file of the case before
    // it.
    const auto path = folder_ / "praxis.norvi";
    std::ofstream(path, std::ios::binary) << write_connection_json(in_file);
    // Turns the callback-style import into a blocking wait; the outcome callback sets the value
    // once.
    std::promise<Result<json::Record>> answered;
    auto answer = answered.get_future();
    // The first callback stands in for a file dialog and answers at once with the written path;
    // the probe runs over the fixture's transfer loop.
    import_connector(
        [path](FileChosen done) { done(path); },
        [&answered](Result<json::Record> outcome) { answered.set_value(std::move(outcome)); },
        ImportServices{.probe = https_access_probe(transfers_), .session = session_, .store = lock_, .runtime = runtime_});
    // Only a guard against a hang; the simulator answers at once.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return "(no answer)";
    const auto outcome = answer.get();
    // Success renders the record as compact JSON and failure gives the error text, so both compare
    // as plain strings.
    return outcome ? json::write(*outcome) : outcome.error();
  }

  // Checks the lock result before looking inside it; true only while the session holds a value.
  bool session_running() {
    auto held = session_.session().lock();
    return held && (*held)->has_value();
  }

  session::SessionState session_;

 private:
  std::filesystem::path folder_;
};

// The file claims onboarding completed, but both the answer (onboardingComplete false) and the
// stored connection leave it out. The enrolled-device flag and the file's certificate are kept.
TEST_F(ConnectionImportRoad, FileForTheSimulatedServerIsCheckedThereAndStored) {
  simulator().accept_tokens({kImportedToken});
  save(kSavedBefore);
  const std::string ca = simulator().ca_pem();

  EXPECT_EQ(import({.endpoint = kImportedEndpoint, .token = kImportedToken, .onboarding_completed = true, .ca_pem = ca,
                    .enrolled_device = true}),
            R"({"id":"https://127.0.0.1:4004","name":"Ordalo Praxisserver",)"
            R"("address":"https://127.0.0.1:4004","local":false,"onboardingComplete":false,)"
            R"("requiresTrust":false,"deviceLoginFirst":true,"certificateChanged":false,)"
            R"("certificateFingerprint":null})");

  EXPECT_EQ(saved(), (Connection{.endpoint = kImportedEndpoint, .token = kImportedToken, .ca_pem = ca,
                                 .enrolled_device = true}));
  EXPECT_EQ(session_.epoch(), 1u);
  EXPECT_FALSE(session_running());
  const auto received = simulator().requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["method"], "POST");
  EXPECT_EQ(received[0]["path"], "/v1/t2med/chart-status");
  EXPECT_EQ(received[0]["headers"]["authorization"], "Bearer " + kImportedToken);
  // The import probe's body holds only an empty groupId, with no sessionId field.
  EXPECT_EQ(received[0]["body"], R"({"groupId":""})");
}

// Each case starts from a simulator that accepts the imported token and then breaks one thing. A
// refused token gives its own message, while a foreign certificate and a dropped connection share
// one.
TEST_F(ConnectionImportRoad, ServerThatDoesNotApproveLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const testing::Simulator&)> arrange;
    const char* answer;
  };
  const Case cases[] = {
      {"token refused with 401", [](const auto& sim) { sim.accept_tokens({}); },
       "Server hat die Verbindung nicht freigegeben."},
      {"certificate of another CA", [](const auto& sim) { sim.serve_certificate("other"); },
       "Server nicht erreichbar oder Zertifikat nicht vertrauenswürdig."},
      {"connection dropped before the answer",
       [](const auto& sim) {
         // The connection is cut before the chart-status probe gets any answer.
         sim.script({{"path", "/v1/t2med/chart-status"}, {"cut", "before"}});
       },
       "Server nicht erreichbar oder Zertifikat nicht vertrauenswürdig."},
  };
  // Saved only once, because no case may write to the store; each iteration must still find
  // exactly this connection.
  save(kSavedBefore);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's scripts, certificate choice and recorded requests.
    simulator().reset();
    simulator().accept_tokens({kImportedToken});
    c.arrange(simulator());
    EXPECT_EQ(import({.endpoint = kImportedEndpoint, .token = kImportedToken, .ca_pem = simulator().ca_pem()}),
              c.answer);
    EXPECT_EQ(saved(), kSavedBefore);
    EXPECT_EQ(session_.epoch(), 0u);
    EXPECT_TRUE(session_running());
  }
}

}  // namespace
}  // namespace ordalo::connector
