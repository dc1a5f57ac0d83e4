// The GDT gate of the SMS quote and send, on the real import state and request proxy against the
// simulator's model of the practice server: a real chart login, a hand-over file read from drive
// C: in a temporary folder, and the server's own quotes.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "connector/proxy/request_proxy.hpp"
#include "connector_fixture.hpp"
#include "support/gdt_record.hpp"
#include "support/temp_dir.hpp"
#include "t2med/chart_commands.hpp"
#include "t2med/gdt_import.hpp"
#include "t2med/gdt_launch_setup.hpp"
#include "platform/process.hpp"

namespace ordalo::t2med {
namespace {

using Json = nlohmann::json;
using testing::ConnectorWorld;

// Accepted by the simulator and saved with the https endpoint, so the chart login in SetUp can
// succeed.
const std::string kSavedToken(64, '7');
const char* const kSavedEndpoint = "https://127.0.0.1:4004";
// The fixture folder supplies both the simulator scenario and the station data that sources_
// loads.
const std::string kHandOverFixture = std::string(ORDALO_SOURCE_DIR) + "/tests/fixtures/gdt-hand-over";

class GdtGateWire : public ConnectorWorld {
 protected:
  // The scenario must be loaded before the login, and imports_ must exist before chart() is used,
  // because the proxy dereferences it.
  void SetUp() override {
    ConnectorWorld::SetUp();
    if (IsSkipped()) return;
    simulator().load_scenario(testing::read_json_file(kHandOverFixture + "/scenario.json"));
    simulator().accept_tokens({kSavedToken});
    // Positional fields: neither onboarding completed nor an enrolled device; the simulator's CA
    // is pinned.
    save(connector::Connection{kSavedEndpoint, kSavedToken, false, simulator().ca_pem(), false});
    std::filesystem::create_directories(drive_.path() / "GDT");
    GdtFiles files;
    // Maps drive C: onto the temporary folder, so the path C:\GDT\norvi.gdt later resolves to
    // drive_/GDT/norvi.gdt.
    files.drive = platform::WindowsDrive(drive_.path());
    imports_.emplace(runtime_, sources_, std::move(files));
    // A successful login answers with a JSON object, while a failure gives error text, so the
    // leading brace tells them apart.
    ASSERT_TRUE(answer_of([this](ChartAnswer done) { chart_login("praxis_nord", "dr.weber", "Sonne-42", chart(), std::move(done)); })
                    .starts_with("{"));
  }
  void TearDown() override {
    // imports_ is empty when SetUp skipped or stopped early; otherwise it is shut down before the
    // base fixture removes its folder.
    if (imports_) imports_->shutdown();
    ConnectorWorld::TearDown();
  }

  // Detached work runs on the fixture's runtime, which the base fixture declares to be destroyed
  // first.
  connector::ProxyServices proxy() {
    return connector::ProxyServices{session_, lock_, *imports_, https_, {},
                                    [this](std::move_only_function<void()> work) { runtime_.detach(std::move(work)); }};
  }
  // Chart requests, login included, go through proxy_connector_request, so they pass the real
  // request proxy and its GDT gate.
  ChartServices chart() {
    return ChartServices{
        .session = session_,
        .load_connection = sources_.load_connection,
        .send =
            [this](std::string path, json::Record data, ChartAnswer answer) {
              connector::proxy_connector_request(std::move(path), std::move(data), std::move(answer), {}, proxy());
            },
        .load_station = sources_.load_station,
    };
  }
  static std::string answer_of(const std::function<void(ChartAnswer)>& start) {
    // The promise is shared with the callback, so a late answer after the guard expired still has
    // a live promise to set.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    start([promise](Result<json::Record> answer) { promise->set_value(answer ? json::write(*answer) : answer.error()); });
    if (future.wait_for(kAnswerGuard) != std::future_status::ready) return "(no answer)";
    return future.get();
  }
  std::string request(std::string path, const std::string& data) {
    return answer_of([&](ChartAnswer done) {
      // The body is dereferenced unchecked, so callers must pass valid JSON.
      connector::connector_request(std::move(path), *json::parse_strict_in_order(data), std::move(done), proxy());
    });
  }
  // The extra text is spliced in before the closing brace and must start with a comma.
  std::string quote(const std::string& extra = "") {
    return request("/v1/t2med/sms/quote", R"({"groupId":"praxis_nord","patientId":"p_1001","text":"Hallo",)"
                                          R"("document":false,"roleId":null,"siteId":null)" + extra + "}");
  }
  std::string send(const std::string& quote_id) {
    return request("/v1/t2med/sms/send",
                   R"({"id":"3f2a6c1e-8b4d-4e2f-9a1b-000000000001","quoteId":")" + quote_id + R"(","confirmed":true})");
  }
  // Yields "(none)" for error texts or any answer without a quoteId, so tests can assert on it
  // directly.
  static std::string quote_id_of(const std::string& answer) {
    const auto parsed = Json::parse(answer, nullptr, false);
    return parsed.is_object() && parsed.contains("quoteId") ? parsed["quoteId"].get<std::string>() : "(none)";
  }
  // The body of the last quote the server received.
  Json last_quote_body() const {
    // Stays null when no quote reached the server, and otherwise holds the body of the last quote
    // recorded.
    Json body;
    for (const auto& received : simulator().requests()) {
      if (received["path"] == "/v1/t2med/sms/quote") body = Json::parse(received["body"].get<std::string>());
    }
    return body;
  }

  // A hand-over of patient 1001, read; verified for this login unless told otherwise.
  std::uint64_t hand_over(bool verify = true) {
    // trunc replaces the file of an earlier hand-over, so each call reads a fresh record for
    // patient 1001.
    std::ofstream(drive_.path() / "GDT" / "norvi.gdt", std::ios::binary | std::ios::trunc)
        << ordalo::testing::gdt_hand_over("1001");
    std::promise<void> read;
    int announcements = 0;
    imports_->handle_gdt_import_args({"norvi", "--gdt-import", "C:\\GDT\\norvi.gdt"},
                                     [&](std::uint64_t) {
                                       // The read counts as done at the second announcement; the
                                       // wait below gives up after kAnswerGuard.
                                       if (++announcements == 2) read.set_value();
                                     });
    EXPECT_EQ(read.get_future().wait_for(kAnswerGuard), std::future_status::ready);
    // Taken after the read, so a second hand-over yields a newer generation than the first.
    const auto generation = *imports_->gdt_generation();
    if (verify) {
      // Verifying needs a binding for the login's group, a successful claim of the import, and the
      // patient number 1001 matching the file.
      const auto binding = *imports_->compute_gdt_binding("praxis_nord");
      EXPECT_TRUE(imports_->claim_gdt_import(binding));
      EXPECT_TRUE(imports_->verify_gdt_patient(generation, binding, "1001"));
    }
    return generation;
  }

  session::SessionState session_;
  ordalo::testing::TempDir drive_;
  // Connections come from the fixture's store and the station from the hand-over fixture folder.
  GdtBindingSources sources_{session_, [this] { return connector::load_saved_connection(lock_); },
                             [] { return load_t2med_station_from(kHandOverFixture); }};
  std::optional<GdtImports> imports_;
};

TEST_F(GdtGateWire, WithoutAHandOverQuotesGoOutWithoutAPatientNumberAndTheirSendsPass) {
  // Without a hand-over, the page's patient number 999 is dropped rather than forwarded.
  const std::string answer = quote(R"(,"gdtPatientNumber":"999")");
  ASSERT_NE(quote_id_of(answer), "(none)") << answer;
  EXPECT_FALSE(last_quote_body().contains("gdtPatientNumber"));
  EXPECT_EQ(send(quote_id_of(answer)), R"({"state":"accepted","documentation":{"status":"skipped"}})");
  // An id the server never issued is refused with the same code as a quote from an older
  // hand-over.
  EXPECT_EQ(send("8c1f5e2a-3b4d-4e6f-8a9b-0c1d2e3f4a5b"), "gdt_event_changed") << "a quote never recorded";
}

TEST_F(GdtGateWire, UnverifiedHandOverHoldsBackQuotes) {
  hand_over(false);
  // Counted after the hand-over, so an equal count shows the gate stopped the quote before any
  // request.
  const std::size_t before = simulator().requests().size();
  EXPECT_EQ(quote(), "gdt_patient_unverified");
  EXPECT_EQ(simulator().requests().size(), before) << "nothing is sent";
}

TEST_F(GdtGateWire, QuoteCarriesTheHandedOverPatientWhateverThePageSent) {
  hand_over();
  // The page's 999 is replaced by the verified hand-over's 1001 in what reaches the server.
  const std::string answer = quote(R"(,"gdtPatientNumber":"999")");
  ASSERT_NE(quote_id_of(answer), "(none)") << answer;
  EXPECT_EQ(last_quote_body()["gdtPatientNumber"], "1001");
  EXPECT_EQ(send(quote_id_of(answer)), R"({"state":"accepted","documentation":{"status":"skipped"}})");
}

TEST_F(GdtGateWire, SendOfAQuoteFromAnEarlierHandOverIsRefused) {
  hand_over();
  const std::string old_quote = quote_id_of(quote());
  ASSERT_NE(old_quote, "(none)");
  // A second, unverified hand-over blocks the old quote; once it is verified, the generation no
  // longer matches the quote's.
  hand_over(false);
  EXPECT_EQ(send(old_quote), "gdt_patient_unverified") << "before the new hand-over is verified";
  const auto generation = *imports_->gdt_generation();
  const auto binding = *imports_->compute_gdt_binding("praxis_nord");
  ASSERT_TRUE(imports_->claim_gdt_import(binding));
  ASSERT_TRUE(imports_->verify_gdt_patient(generation, binding, "1001"));
  EXPECT_EQ(send(old_quote), "gdt_event_changed");
}

TEST_F(GdtGateWire, LaunchSetUpAndTheServersRefusals) {
  const auto configure = [this] {
    return answer_of([this](ChartAnswer done) {
      configure_gdt_launch(GdtLaunchSetupServices{.session = session_,
                                                  .gdt = *imports_,
                                                  .own_executable = [] { return platform::own_executable(); },
                                                  .send = chart().send},
                           std::move(done));
    });
  };
  // The first call configures; the second finds the same setup and reports unchanged true.
  EXPECT_EQ(configure(), R"({"launchConfigured":true,"configured":true,"unchanged":false})");
  EXPECT_EQ(configure(), R"({"launchConfigured":true,"configured":true,"unchanged":true})");
  struct Case {
    Json scripted;
    const char* expected;
  };
  const Case cases[] = {
      {{{"status", 409}, {"body", {{"error", "gdt_launch_conflict"}}}}, "gdt_launch_conflict"},
      {{{"status", 404}, {"body", {{"error", "not_found"}}}}, "gdt_connector_update_required"},
      {{{"status", 409}, {"body", {{"error", "something_else"}}}}, "gdt_unavailable"},
  };
  // Each case scripts the next launch call's answer. A 409 with the known code keeps it, a 404
  // asks for a connector update, and any other 409 code becomes gdt_unavailable.
  for (const auto& c : cases) {
    Json scripted = c.scripted;
    scripted["path"] = "/v1/t2med/gdt/launch";
    simulator().script(scripted);
    EXPECT_EQ(configure(), c.expected) << c.scripted.dump();
  }
}

}  // namespace
}  // namespace ordalo::t2med
