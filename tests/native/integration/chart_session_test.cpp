/*
 * Drives the chart commands (login, status, switch and site selection) end to end, through the
 * real request proxy, against the simulator's two-practice scenario, with each test starting from
 * a saved connection that holds kToken. Each command's answer goes into a promise kept in a deque,
 * so a reference to it stays valid as more promises are added, and the answer text is also
 * recorded under a mutex. Tests hold and release simulator paths so that a request is still in
 * flight while the connection changes, a logout happens or another session command runs. TearDown
 * then checks that no session id the server issued or received appears in any recorded answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "connector/proxy/request_proxy.hpp"
#include "connector_fixture.hpp"
#include "core/runtime.hpp"
#include "t2med/chart_commands.hpp"

namespace ordalo::t2med {
namespace {

using Json = nlohmann::json;
using connector::Connection;
using testing::ConnectorWorld;

// Two different 64-character tokens, and the simulator accepts both; the second lets a test
// replace the saved connection with one that differs only in its token.
const std::string kToken(64, '7');
const std::string kOtherToken(64, '8');
const char* const kEndpoint = "https://127.0.0.1:4004";
// The fixture directory supplies both scenario.json for the simulator and the station data that
// load_station reads.
const std::string kFixture = std::string(ORDALO_SOURCE_DIR) + "/tests/fixtures/chart-session/two-practices";

// The chart commands on the real request proxy and station reader against the simulator's model
// of the practice server (the scenario of two practices), with the saved connection in memory.
class ChartSessionWire : public ConnectorWorld {
 protected:
  void SetUp() override {
    ConnectorWorld::SetUp();
    // When the base world skipped the test, the simulator is not touched.
    if (IsSkipped()) return;
    simulator().load_scenario(testing::read_json_file(kFixture + "/scenario.json"));
    simulator().accept_tokens({kToken, kOtherToken});
    save(Connection{.endpoint = kEndpoint, .token = kToken, .ca_pem = simulator().ca_pem()});
  }

  connector::ProxyServices proxy_services() {
    // Proxy work is handed to runtime_.detach, so answers can come on another thread; that is why
    // they travel through promises and why answers_ is guarded by a mutex.
    return connector::ProxyServices{session_, lock_, no_gdt_import_, https_, {},
                                    [this](std::move_only_function<void()> work) {
                                      runtime_.detach(std::move(work));
                                    }};
  }
  ChartServices services() {
    return ChartServices{
        .session = session_,
        .load_connection = [this] { return connector::load_saved_connection(lock_); },
        .send =
            [this](std::string path, json::Record data, ChartAnswer answer) {
              connector::proxy_connector_request(std::move(path), std::move(data), std::move(answer), {},
                                                 proxy_services());
            },
        .load_station = [] { return load_t2med_station_from(kFixture); },
    };
  }

  using Started = std::future<std::string>;
  // The command's answer as one text, the JSON or the failure; every answer is kept for the
  // check that no session id ever reached one.
  ChartAnswer promise_into(std::promise<std::string>& promise) {
    // The promise is captured by reference; this holds because deque::emplace_back never moves the
    // elements already stored. set_value may run only once per promise, so each command must
    // answer exactly once.
    return [this, &promise](Result<json::Record> answer) {
      // A success becomes its JSON text and a failure its bare error text, so tests compare plain
      // strings in both cases.
      const std::string text = answer ? json::write(*answer) : answer.error();
      {
        std::lock_guard hold(answers_mutex_);
        answers_.push_back(text);
      }
      promise.set_value(text);
    };
  }
  Started start_login(std::string group, std::string user = "dr.weber", std::string password = "Sonne-42") {
    // A fresh promise for every command, so commands that overlap never share one.
    auto& promise = promises_.emplace_back();
    chart_login(std::move(group), std::move(user), std::move(password), services(), promise_into(promise));
    return promise.get_future();
  }
  Started start_status(std::string group, bool logout = false) {
    auto& promise = promises_.emplace_back();
    chart_status(std::move(group), logout, services(), promise_into(promise));
    return promise.get_future();
  }
  Started start_switch(std::string group) {
    auto& promise = promises_.emplace_back();
    chart_switch(std::move(group), services(), promise_into(promise));
    return promise.get_future();
  }
  Started start_select_site(std::string group, std::string site) {
    auto& promise = promises_.emplace_back();
    chart_select_site(std::move(group), std::move(site), services(), promise_into(promise));
    return promise.get_future();
  }
  static std::string wait(Started& answer) {
    // Waiting is bounded by kAnswerGuard; a command that never answers yields "(no answer)", which
    // fails the comparison instead of blocking the test.
    if (answer.wait_for(kAnswerGuard) != std::future_status::ready) return "(no answer)";
    return answer.get();
  }
  // The default group is empty, and it is sent as "groupId":"" (see the body checked in the first
  // test).
  std::string login(std::string group = "") {
    auto answer = start_login(std::move(group));
    return wait(answer);
  }
  std::string status(std::string group, bool logout = false) {
    auto answer = start_status(std::move(group), logout);
    return wait(answer);
  }

  // Waits until the simulator holds a request.
  bool server_holds(std::size_t count) const {
    // Polls every 10 ms until at least `count` requests are held, and answers false once
    // kAnswerGuard has passed.
    const auto give_up = std::chrono::steady_clock::now() + kAnswerGuard;
    while (simulator().held().size() < count) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // A copy of the stored T2med session taken under the session lock; it is empty after a logout or
  // a refused login.
  std::optional<session::T2medSession> stored() { return **session_.session().lock(); }
  Json model_sessions() const { return simulator().sessions(); }

  void TearDown() override {
    // The check runs before the base TearDown, while the simulator can still report its sessions
    // and requests.
    if (!IsSkipped()) expect_no_session_id_reached_an_answer();
    ConnectorWorld::TearDown();
  }

  // Every session id the server issued or received is absent from every answer of the commands.
  void expect_no_session_id_reached_an_answer() {
    std::set<std::string> ids;
    // Ids come both from the sessions the server still holds and from the session header of every
    // request, so the ids of sessions that have already ended are checked too.
    for (const auto& session : model_sessions()) ids.insert(session["sessionId"].get<std::string>());
    for (const auto& request : simulator().requests()) {
      if (request["headers"].contains("x-norvi-user-session")) {
        ids.insert(request["headers"]["x-norvi-user-session"].get<std::string>());
      }
    }
    std::lock_guard hold(answers_mutex_);
    for (const auto& id : ids) {
      for (const auto& answer : answers_) EXPECT_EQ(answer.find(id), std::string::npos) << answer;
    }
  }

  session::SessionState session_;
  std::deque<std::promise<std::string>> promises_;
  std::mutex answers_mutex_;
  std::vector<std::string> answers_;
};

Json parsed(const std::string& text) { return Json::parse(text); }

TEST_F(ChartSessionWire, LoginSendsTheStationAndAccessTokenAndStoresTheSession) {
  // Login with an empty group: the server's answer puts the actor in praxis_nord and offers two
  // practices to choose from.
  const Json answer = parsed(login());
  EXPECT_EQ(answer["actor"], Json({{"userId", "u_weber"}, {"groupId", "praxis_nord"}, {"siteId", nullptr},
                                   {"siteBsnr", nullptr}, {"username", "dr.weber"}}));
  EXPECT_EQ(answer["authenticated"], true);
  EXPECT_EQ(answer["practiceChoices"].size(), 2u);

  const Json requests = simulator().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v1/t2med/chart-login");
  // Only the bearer token goes out with the first login; it carries no session header, and the
  // body lists the station read from the fixture.
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + kToken);
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(requests[0]["headers"].contains("x-norvi-user-session"));
  EXPECT_EQ(requests[0]["body"],
            R"({"groupId":"","username":"dr.weber","password":"Sonne-42","stations":[{"id":"AP_EMPFANG",)"
            R"("name":"Empfang","server":"t2med.praxis.local"}]})");

  const Json sessions = model_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(stored());
  // The stored session id is the one live session in the server's model.
  EXPECT_EQ(stored()->session_id, sessions[0]["sessionId"]);
  EXPECT_EQ(stored()->group_id, "praxis_nord");
  EXPECT_EQ(stored()->token, kToken);
}

TEST_F(ChartSessionWire, StatusKeepsTheSessionSwitchAndSiteMoveItAndLogoutEndsIt) {
  ASSERT_EQ(parsed(login("praxis_nord"))["actor"]["groupId"], "praxis_nord");
  const std::string first_id = *stored()->session_id;

  EXPECT_EQ(parsed(status("praxis_nord"))["authenticated"], true);
  // A status for a group other than the session's answers unauthenticated without ending or
  // changing the stored session.
  EXPECT_EQ(parsed(status("praxis_sued"))["authenticated"], false) << "status for another group";
  EXPECT_EQ(stored()->session_id, first_id) << "neither status touched the session";

  auto site = start_select_site("praxis_nord", "bs_markt");
  const Json sited = parsed(wait(site));
  EXPECT_EQ(sited["actor"]["siteId"], "bs_markt");
  EXPECT_EQ(sited["actor"]["siteBsnr"], "011111200");
  const Json site_request = simulator().requests().back();
  // Site selection sends the current session id as a header and gets back a new one, so the stored
  // id moves.
  EXPECT_EQ(site_request["headers"]["x-norvi-user-session"], first_id);
  EXPECT_EQ(site_request["body"], R"({"siteId":"bs_markt"})");
  EXPECT_NE(stored()->session_id, first_id);

  auto moved = start_switch("praxis_sued");
  const Json switched = parsed(wait(moved));
  EXPECT_EQ(switched["actor"]["groupId"], "praxis_sued");
  EXPECT_EQ(switched["actor"]["siteId"], "bs_sued") << "a practice with one site binds it";
  EXPECT_EQ(stored()->group_id, "praxis_sued");
  // After the switch the server still holds exactly one session, so the switch replaced the
  // session instead of adding one.
  EXPECT_EQ(model_sessions().size(), 1u);

  EXPECT_EQ(parsed(status("praxis_sued", true))["authenticated"], false);
  EXPECT_FALSE(stored());
  EXPECT_TRUE(model_sessions().empty()) << "the server ended it too";
  // The last request is the logout, and its body names the session as a string.
  EXPECT_EQ(parsed(simulator().requests().back()["body"].get<std::string>())["sessionId"].is_string(), true);
}

TEST_F(ChartSessionWire, ModelRefusalsReachThePageAsTheirTexts) {
  auto wrong_password = start_login("", "dr.weber", "falsch");
  // A refused password reaches the page as its German text, while practice codes pass through
  // unchanged.
  EXPECT_EQ(wait(wrong_password),
            "T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen.");
  auto foreign_practice = start_login("praxis_nord", "mfa.lang", "Mond-7");
  EXPECT_EQ(wait(foreign_practice), "practice_access_unavailable");

  ASSERT_EQ(parsed(login("praxis_sued"))["actor"]["groupId"], "praxis_sued");
  auto other_site = start_select_site("praxis_sued", "bs_hafen");
  EXPECT_EQ(wait(other_site), "practice_site_scope_invalid") << "a site of another practice";
  auto unknown_group = start_switch("praxis_west");
  EXPECT_EQ(wait(unknown_group), "practice_access_unavailable");
  // Each of the refused commands above left the praxis_sued session in place.
  EXPECT_EQ(stored()->group_id, "praxis_sued") << "failures keep the session";
}

TEST_F(ChartSessionWire, EachLoginErrorCodeHasItsText) {
  const std::string rest = "T2med-REST-Anbindung nicht erreichbar oder Antwort ungültig. Serverkonfiguration prüfen.";
  // The three transport codes share one text, the practice scope codes pass through as they are,
  // and any unknown code falls back to the general login text.
  const std::pair<const char*, std::string> cases[] = {
      {"t2med_timeout", rest},
      {"t2med_transport_failed", rest},
      {"t2med_response_invalid", rest},
      {"t2med_login_rejected", "T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen."},
      {"t2med_session_missing",
       "T2med hat keine gültige Sitzung zurückgegeben. T2med neu starten und erneut versuchen."},
      {"t2med_identity_unverified",
       "T2med-Anmeldung wurde nicht eindeutig bestätigt. T2med-Version und Benutzerberechtigung prüfen."},
      {"chart_station_unverified",
       "T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut "
       "versuchen."},
      {"practice_scope_unverified", "practice_scope_unverified"},
      {"practice_access_unavailable", "practice_access_unavailable"},
      {"something_else", "T2med-Anmeldung fehlgeschlagen. Benutzer, Passwort und Serverkonfiguration prüfen."},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    simulator().script({{"path", "/v1/t2med/chart-login"}, {"status", 502}, {"body", {{"error", code}}}});
    EXPECT_EQ(login(), text);
    // No failing code leaves a stored session behind.
    EXPECT_FALSE(stored());
  }
}

TEST_F(ChartSessionWire, ConnectionReplacedOrForgottenOrLogoutWhileALoginWaits) {
  // `meanwhile` changes state while the login is held at the server, and `result` is the text the
  // late answer must turn into.
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::string result;
  };
  const Case cases[] = {
      {"connection replaced",
       [this] { save(Connection{.endpoint = kEndpoint, .token = kOtherToken, .ca_pem = simulator().ca_pem()}); },
       "Verbindung geändert. Erneut anmelden."},
      {"connection forgotten",
       [this] { ASSERT_TRUE(connector::disconnect_connector(session_, lock_)); },
       "Verbindung geändert."},
      {"logout", [this] { status("praxis_nord", true); },
       "Anmeldung wurde abgebrochen. Erneut anmelden."},
  };
  for (const auto& [what, meanwhile, result] : cases) {
    SCOPED_TRACE(what);
    // The connection is saved again each time because the cases before replaced or removed it.
    save(Connection{.endpoint = kEndpoint, .token = kToken, .ca_pem = simulator().ca_pem()});
    simulator().hold("/v1/t2med/chart-login");
    auto answer = start_login("praxis_nord");
    // `meanwhile` must run only after the login has reached the server; before that point the
    // command could still send with the new state.
    ASSERT_TRUE(server_holds(1));
    meanwhile();
    simulator().release("/v1/t2med/chart-login");
    EXPECT_EQ(wait(answer), result);
    EXPECT_FALSE(stored());
  }
}

TEST_F(ChartSessionWire, SessionChangesDoNotOverlapAndStatusOverlappingOneIsRefused) {
  ASSERT_EQ(parsed(login("praxis_nord"))["authenticated"], true);

  simulator().hold("/v1/t2med/chart-login");
  auto running = start_login("praxis_nord");
  ASSERT_TRUE(server_holds(1));
  // A second session change while the login is in flight is refused at once with
  // practice_switch_busy.
  auto refused = start_switch("praxis_sued");
  EXPECT_EQ(wait(refused), "practice_switch_busy");
  simulator().release("/v1/t2med/chart-login");
  EXPECT_EQ(parsed(wait(running))["actor"]["groupId"], "praxis_nord") << "the running login is unaffected";

  // A status read in flight while a switch moves the session.
  simulator().hold("/v1/t2med/chart-status");
  auto overlapping = start_status("praxis_nord");
  ASSERT_TRUE(server_holds(1));
  auto moved = start_switch("praxis_sued");
  EXPECT_EQ(parsed(wait(moved))["actor"]["groupId"], "praxis_sued");
  simulator().release("/v1/t2med/chart-status");
  // The status answer that arrives after the switch moved the session is refused, and the switch's
  // session stays stored.
  EXPECT_EQ(wait(overlapping), "t2med_session_required");
  EXPECT_EQ(stored()->group_id, "praxis_sued") << "the switch's session is untouched";

  // A logout while a switch is on its way: the proxy refuses the switch's answer.
  simulator().hold("/v1/t2med/chart-switch");
  auto switching = start_switch("praxis_nord");
  ASSERT_TRUE(server_holds(1));
  // A logout while the switch is held ends the session, so the switch's late answer is refused and
  // nothing is stored.
  EXPECT_EQ(parsed(status("praxis_sued", true))["authenticated"], false);
  simulator().release("/v1/t2med/chart-switch");
  EXPECT_EQ(wait(switching), "t2med_session_required");
  EXPECT_FALSE(stored());
}

TEST_F(ChartSessionWire, AnswerOfAnotherSiteOrWithoutSessionIsRefused) {
  ASSERT_EQ(parsed(login("praxis_nord"))["authenticated"], true);
  const std::string id = *stored()->session_id;
  // An answer for a site other than the one requested, carrying a fresh session id, is refused and
  // leaves the stored id unchanged.
  const Json other_site = {{"authenticated", true}, {"sessionId", std::string(64, 'B')},
                           {"actor", {{"groupId", "praxis_nord"}, {"siteId", "bs_hafen"}}}};
  simulator().script({{"path", "/v1/t2med/chart-select-site"}, {"status", 200}, {"body", other_site}});
  auto site = start_select_site("praxis_nord", "bs_markt");
  EXPECT_EQ(wait(site), "practice_site_scope_invalid");
  EXPECT_EQ(stored()->session_id, id);

  // With no session stored, a switch answers with the sign-in prompt but still advances the
  // session epoch by one.
  ASSERT_TRUE(session_.end_session());
  const auto epoch = session_.epoch();
  auto signed_out = start_switch("praxis_sued");
  EXPECT_EQ(wait(signed_out), "Bitte mit Ihrem T2med-Benutzer anmelden.");
  EXPECT_EQ(session_.epoch(), epoch + 1) << "the switch moved the epoch all the same";
}

}  // namespace
}  // namespace ordalo::t2med
