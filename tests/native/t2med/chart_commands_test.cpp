/*
 * Tests chart_login, chart_status, chart_switch, chart_select_site and store_chart_session against
 * services the test controls: the saved connection and the station list are fields it can swap,
 * and every request a command sends is only queued with its completion callback. A test calls a
 * command, looks at what was queued, may change the connection, the session or the epoch in
 * between, and then completes the request with reply and reads the answer text from a slot. The
 * session state is shared by command and test; after each step the tests check its stored session,
 * its epoch counter and its practice-switch lock to see whether a session was admitted, kept or
 * ended and whether the lock was given back.
 */
#include "t2med/chart_commands.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "support/json_text.hpp"
#include "t2med/chart_session_store.hpp"

namespace ordalo::t2med {
namespace {

using connector::Connection;

// Tokens and session ids are 64 characters long. The two tokens differ so that a session stored
// under one connection can be shown stale under the other, and the two ids tell the session a test
// signed in with from one a command admitted.
const std::string kSavedToken(64, 'c');
const std::string kOtherToken(64, 'd');
const std::string kOldSession(64, '1');
const std::string kNewSession(64, 'a');
// The connection each test starts with; tests swap it through save so that the stored session or a
// pending request belongs to a different connection.
const Connection kSaved{
    .endpoint = "https://10.1.2.3:4004", .token = kSavedToken, .ca_pem = "PEM", .enrolled_device = true};
// The one station the station loader returns; its three fields appear in this order as id, name
// and server in the login request body.
const T2medStation kReceptionStation{"AP_EMPFANG", "Empfang", "t2med.praxis.local"};

// Failure texts compared verbatim with what the commands hand back: kBusy while another session
// change holds the practice-switch lock, kLocked when the session lock is poisoned, kRequired for
// a status answer that no longer fits the session, kInvalid for a session answer that fails
// validation.
const char* const kBusy = "practice_switch_busy";
const char* const kLocked = "T2med-Sitzung gesperrt.";
const char* const kRequired = "t2med_session_required";
const char* const kInvalid = "T2med-Sitzung ungültig.";
const char* const kConnectFirst = "Zuerst den Server verbinden.";
const char* const kStationUnverified =
    "T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut "
    "versuchen.";

using ordalo::testing::parse_json;

// Builds the server's answer to a login, switch or site selection: an authenticated session with
// the given id and an actor in the given group, always at site bs_1. extra is inserted before the
// closing brace, so it must begin with a comma, as in R"(,"capabilities":{"x":1})".
std::string session_answer(const std::string& group, const std::string& session_id = kNewSession,
                           const std::string& extra = "") {
  return R"({"authenticated":true,"sessionId":")" + session_id + R"(","actor":{"groupId":")" + group +
         R"(","siteId":"bs_1","userId":"u_1"},"setupRequired":false)" + extra + "}";
}

// A chart world: a saved connection the test can change, a T2med session state, a station, and a
// server whose requests wait until the test answers them.
class ChartWorld : public ::testing::Test {
 protected:
  // One request a command made: its path, its body, and the callback that completes the command
  // once the test calls reply.
  struct Sent {
    std::string path;
    json::Record body;
    ChartAnswer answer;
  };

  // Each call builds new services over the same fixture fields, so a change through save or to
  // station_ reaches a command that is already waiting. send only queues and never answers, which
  // is what lets a test change the world between a request and its answer. load_connection reads
  // saved_ under the mutex that save writes it under.
  ChartServices services() {
    return ChartServices{
        .session = state_,
        .load_connection = [this]() -> Result<std::optional<Connection>> {
          std::lock_guard hold(mutex_);
          return saved_;
        },
        .send = [this](std::string path, json::Record body,
                       ChartAnswer answer) { sent_.push_back({std::move(path), std::move(body), std::move(answer)}); },
        .load_station = [this]() -> Result<std::vector<T2medStation>> { return station_; },
    };
  }

  void save(std::optional<Connection> connection) {
    std::lock_guard hold(mutex_);
    saved_ = std::move(connection);
  }
  // Places a session straight into the state's slot; with the defaults it is a praxis_1 session of
  // kSaved's token with id kOldSession, the session the commands regard as current.
  void sign_in(const std::string& group = "praxis_1", const std::string& token = kSavedToken,
               const std::string& id = kOldSession) {
    **state_.session().lock() = session::T2medSession{group, token, id};
  }
  // Empty means signed out; tests read this after each step to see whether a command stored, kept
  // or ended a session.
  std::optional<session::T2medSession> stored() { return **state_.session().lock(); }

  // The slot in which the command's answer lands, as one text: the JSON or the failure.
  std::string& slot() { return answers_.emplace_back("(no answer)"); }
  // Writes the JSON on success or the failure text otherwise, so one string comparison checks
  // either outcome. The slot is captured by reference, which holds because answers_ is a deque:
  // emplace_back never moves earlier elements, so a slot stays valid while later ones are added.
  ChartAnswer into(std::string& slot) {
    return [&slot](Result<json::Record> answer) { slot = answer ? json::write(*answer) : answer.error(); };
  }
  // Completes the request at the given position in sending order; sent_ grows across a test unless
  // cleared, so index 0 is the first request since the last clear, and at throws on an index that
  // was never sent.
  void reply(std::size_t at, Result<json::Record> answer) { sent_.at(at).answer(std::move(answer)); }

  // Returns the slot's text as soon as chart_login returns; if the command sent a request the text
  // is still "(no answer)", so this helper fits the cases where a login answers before sending
  // anything.
  std::string login(const std::string& group = "praxis_1") {
    auto& answer = slot();
    chart_login(group, "dr.weber", "geheim", services(), into(answer));
    return answer;
  }

  session::SessionState state_;
  std::mutex mutex_;
  // Starts as kSaved; tests assign a failure to stand for an unreadable credential store.
  Result<std::optional<Connection>> saved_ = std::optional<Connection>(kSaved);
  // Assigning a failure here makes the station loader fail, as in the ambiguous-station case.
  Result<std::vector<T2medStation>> station_ = std::vector<T2medStation>{kReceptionStation};
  std::deque<Sent> sent_;
  std::deque<std::string> answers_;
};

// ---- admitting a session ------------------------------------------------------------------------

struct StoreCase {
  const char* what;
  std::string answer;
  std::optional<std::string> expected_group;
  std::string result;
};

// Expected rules, read off the cases: the session id must be exactly 64 hexadecimal digits, the
// group at most 128 characters with no hyphen, authenticated must be JSON true and not the text
// "true", an actor must be present, the answer must be an object, and a requested group must match
// exactly, letter case included. The accepted case comes back without sessionId.
TEST_F(ChartWorld, StoreAdmitsOnlyAValidSessionOfTheExpectedGroup) {
  const std::string g128(128, 'g');
  const StoreCase cases[] = {
      {"63 digits", session_answer("praxis_1", std::string(63, 'a')), std::nullopt, kInvalid},
      {"65 digits", session_answer("praxis_1", std::string(65, 'a')), std::nullopt, kInvalid},
      {"a letter beyond F", session_answer("praxis_1", std::string(63, 'a') + "g"), std::nullopt, kInvalid},
      {"group of 129", session_answer(std::string(129, 'g')), std::nullopt, kInvalid},
      {"group with a hyphen", session_answer("praxis-1"), std::nullopt, kInvalid},
      {"group differs in case", session_answer("Praxis_1"), "praxis_1", kInvalid},
      {"authenticated as text",
       R"({"authenticated":"true","sessionId":")" + kNewSession + R"(","actor":{"groupId":"praxis_1"}})",
       std::nullopt, kInvalid},
      {"no actor", R"({"authenticated":true,"sessionId":")" + kNewSession + R"("})", std::nullopt, kInvalid},
      {"not an object", "[1]", std::nullopt, kInvalid},
      {"group of 128", session_answer(g128), std::nullopt,
       R"({"authenticated":true,"actor":{"groupId":")" + g128 + R"(","siteId":"bs_1","userId":"u_1"},"setupRequired":false})"},
  };
  // Each case signs in again so that a refused answer can be checked against kOldSession: a
  // refusal must leave the stored session as it was.
  for (const auto& [what, answer, expected_group, result] : cases) {
    SCOPED_TRACE(what);
    sign_in();
    // The answer is stored under kSaved and the current epoch, so only the answer's content
    // decides the outcome.
    auto stored_answer = store_chart_session(parse_json(answer), kSaved, state_.epoch(), expected_group, services());
    EXPECT_EQ(stored_answer ? json::write(*stored_answer) : stored_answer.error(), result);
    if (!stored_answer) {
      EXPECT_EQ(stored()->session_id, kOldSession) << "the slot is unchanged";
    }
  }
}

// An upper-case id is kept as sent rather than lowered, members beyond the known ones pass through
// in their order, only sessionId is removed, and the stored session takes its token from the
// connection the request was made under.
TEST_F(ChartWorld, StoreKeepsAnUpperCaseIdAsSentAndEveryOtherMember) {
  const std::string upper(64, 'F');
  auto answer = store_chart_session(parse_json(session_answer("praxis_1", upper, R"(,"capabilities":{"x":1})")), kSaved,
                                    state_.epoch(), "praxis_1", services());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->contains("sessionId"));
  EXPECT_EQ(json::write(*answer),
            R"({"authenticated":true,"actor":{"groupId":"praxis_1","siteId":"bs_1","userId":"u_1"},)"
            R"("setupRequired":false,"capabilities":{"x":1}})");
  EXPECT_EQ(stored()->session_id, upper);
  EXPECT_EQ(stored()->token, kSavedToken);
  EXPECT_EQ(stored()->group_id, "praxis_1");
}

// A forgotten connection gives the short text, while a different token or a different endpoint
// gives the text that asks to sign in again; a failing store passes its own text through; an epoch
// other than the current one means the sign-in was abandoned; a poisoned session lock answers
// kLocked.
TEST_F(ChartWorld, StoreRefusesWhenTheConnectionOrEpochMoved) {
  const auto store = [&](std::uint64_t epoch) {
    auto answer = store_chart_session(parse_json(session_answer("praxis_1")), kSaved, epoch, std::nullopt, services());
    return answer ? std::string("stored") : answer.error();
  };
  save(std::nullopt);
  EXPECT_EQ(store(state_.epoch()), "Verbindung geändert.");
  save(Connection{.endpoint = kSaved.endpoint, .token = kOtherToken, .ca_pem = "PEM", .enrolled_device = true});
  EXPECT_EQ(store(state_.epoch()), "Verbindung geändert. Erneut anmelden.");
  save(Connection{.endpoint = "https://10.1.2.4:4004", .token = kSavedToken, .ca_pem = "PEM", .enrolled_device = true});
  EXPECT_EQ(store(state_.epoch()), "Verbindung geändert. Erneut anmelden.");
  save(kSaved);
  saved_ = fail("Zugangsspeicher gesperrt.");
  EXPECT_EQ(store(state_.epoch()), "Zugangsspeicher gesperrt.");
  save(kSaved);
  // epoch + 1 stands for a request begun under an epoch that is no longer current.
  EXPECT_EQ(store(state_.epoch() + 1), "Anmeldung wurde abgebrochen. Erneut anmelden.");
  // Nothing was signed in beforehand, so an empty slot here shows that none of the refusals above
  // wrote a session.
  EXPECT_FALSE(stored());
  state_.session().poison();
  EXPECT_EQ(store(state_.epoch()), kLocked);
}

// ---- chart_login --------------------------------------------------------------------------------

TEST_F(ChartWorld, LoginSendsItsFourMembersAndHandsBackTheAnswerWithoutTheSessionId) {
  // The session in the slot belongs to another group and another token; the test expects it gone
  // right after chart_login returns, before any answer, and the practice-switch lock held until
  // the reply.
  sign_in("praxis_2", kOtherToken);
  auto& answer = slot();
  chart_login("", "dr.weber", "geheim", services(), into(answer));
  EXPECT_FALSE(stored()) << "signed out before the request";
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].path, "/v1/t2med/chart-login");
  EXPECT_EQ(json::write(sent_[0].body),
            R"({"groupId":"","username":"dr.weber","password":"geheim","stations":[{"id":"AP_EMPFANG",)"
            R"("name":"Empfang","server":"t2med.praxis.local"}]})");
  EXPECT_FALSE(state_.practice_switch_lock().available()) << "held across the request";

  // The login asked with an empty group, so the answer's group praxis_7 is accepted and stored.
  reply(0, parse_json(session_answer("praxis_7")));
  EXPECT_EQ(answer, R"({"authenticated":true,"actor":{"groupId":"praxis_7","siteId":"bs_1","userId":"u_1"},)"
                    R"("setupRequired":false})");
  EXPECT_EQ(stored()->group_id, "praxis_7") << "an empty group takes the answer's";
  EXPECT_TRUE(state_.practice_switch_lock().available());
}

TEST_F(ChartWorld, LoginFailuresLeaveTheProcessSignedOut) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string result;
  };
  // Each case fails before any request: no connection answers kConnectFirst, an unreadable store
  // passes its text through, and a station failure is replaced by kStationUnverified rather than
  // passed on.
  const Case cases[] = {
      {"no connection", [this] { save(std::nullopt); }, kConnectFirst},
      {"store unreadable", [this] { saved_ = fail("Gespeicherte Verbindung ungültig."); },
       "Gespeicherte Verbindung ungültig."},
      {"two stations for the server",
       [this] {
         station_ = fail("Stationszuordnung für den aktiven T2med-Server ist mehrdeutig. Bitte die "
                           "Stationskonfiguration in T2med prüfen.");
       },
       kStationUnverified},
  };
  for (const auto& [what, arrange, result] : cases) {
    SCOPED_TRACE(what);
    // Reset on each pass because the previous case's arrange changed one of them.
    saved_ = std::optional<Connection>(kSaved);
    station_ = std::vector<T2medStation>{kReceptionStation};
    sign_in();
    arrange();
    const auto epoch = state_.epoch();
    EXPECT_EQ(login(), result);
    EXPECT_FALSE(stored());
    // Even a login that fails before sending signs out, raises the epoch by exactly one and gives
    // the lock back.
    EXPECT_EQ(state_.epoch(), epoch + 1);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(state_.practice_switch_lock().available());
  }
}

TEST_F(ChartWorld, LoginAnswerOfAnotherGroupOrAFailureIsRefusedAndNothingIsStored) {
  auto& other_group = slot();
  chart_login("praxis_1", "u", "p", services(), into(other_group));
  reply(0, parse_json(session_answer("praxis_2")));
  EXPECT_EQ(other_group, kInvalid);

  auto& refused = slot();
  chart_login("praxis_1", "u", "p", services(), into(refused));
  // Index 1 is the second login's request, since the first one stays queued at index 0.
  reply(1, fail("T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen."));
  EXPECT_EQ(refused, "T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen.");
  EXPECT_FALSE(stored());
  EXPECT_TRUE(state_.practice_switch_lock().available());
}

TEST_F(ChartWorld, WhileALoginWaitsTheConnectionOrSessionMayChange) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::string result;
  };
  // What happens between request and answer decides the result: a replaced connection or a logout
  // refuses the answer even though it fits the group, and a forgotten connection gives the short
  // text. The poisoned case is last, so no later case runs with a poisoned lock.
  const Case cases[] = {
      {"connection replaced", [this] { save(Connection{.endpoint = kSaved.endpoint, .token = kOtherToken,
                                                       .ca_pem = "PEM", .enrolled_device = true}); },
       "Verbindung geändert. Erneut anmelden."},
      {"connection forgotten", [this] { save(std::nullopt); }, "Verbindung geändert."},
      {"logout", [this] { chart_status("praxis_1", true, services(), [](Result<json::Record>) {}); },
       "Anmeldung wurde abgebrochen. Erneut anmelden."},
      {"session lock poisoned", [this] { state_.session().poison(); }, kLocked},
  };
  for (const auto& [what, meanwhile, result] : cases) {
    SCOPED_TRACE(what);
    save(kSaved);
    auto& answer = slot();
    chart_login("praxis_1", "u", "p", services(), into(answer));
    // sent_ keeps the requests of earlier cases, so this case's request is the last one.
    const std::size_t request = sent_.size() - 1;
    meanwhile();
    reply(request, parse_json(session_answer("praxis_1")));
    EXPECT_EQ(answer, result);
    // The stored session is read only while the lock is not poisoned.
    if (!state_.session().poisoned()) {
      EXPECT_FALSE(stored());
    }
  }
}

// The first login holds the practice-switch lock until its reply, so a second login, a switch and
// a site selection are all refused with kBusy and send nothing.
TEST_F(ChartWorld, OnlyOneSessionChangeAtATime) {
  sign_in();
  auto& first = slot();
  chart_login("praxis_1", "u", "p", services(), into(first));
  EXPECT_EQ(login(), kBusy);
  auto& second_switch = slot();
  chart_switch("praxis_2", services(), into(second_switch));
  EXPECT_EQ(second_switch, kBusy);
  auto& site = slot();
  chart_select_site("praxis_1", "bs_1", services(), into(site));
  EXPECT_EQ(site, kBusy);
  ASSERT_EQ(sent_.size(), 1u) << "the refused ones sent nothing";

  reply(0, parse_json(session_answer("praxis_1")));
  EXPECT_EQ(stored()->session_id, kNewSession) << "the running login is unaffected";
}

TEST_F(ChartWorld, LoginWithAPoisonedSessionLockRaisesTheEpochAndStops) {
  state_.session().poison();
  EXPECT_EQ(login(), kLocked);
  // The epoch goes from 0 to 1 even though the poisoned lock stops the login before any request.
  EXPECT_EQ(state_.epoch(), 1u);
  EXPECT_TRUE(sent_.empty());
}

// ---- chart_status -------------------------------------------------------------------------------

TEST_F(ChartWorld, StatusCarriesTheSessionIdOnlyForItsGroupAndConnection) {
  struct Case {
    const char* what;
    std::string group;
    std::string token;
    std::string body;
  };
  // sessionId is sent only when the asked group equals the stored session's group and the stored
  // token equals the saved connection's; otherwise it is null. The answer is handed back
  // unchanged, and an unauthenticated answer ends the stored session only when its id was the one
  // sent.
  const Case cases[] = {
      {"its group", "praxis_1", kSavedToken, R"({"groupId":"praxis_1","sessionId":")" + kOldSession + R"("})"},
      {"empty group", "", kSavedToken, R"({"groupId":"","sessionId":null})"},
      {"another group", "praxis_2", kSavedToken, R"({"groupId":"praxis_2","sessionId":null})"},
      {"another connection", "praxis_1", kOtherToken, R"({"groupId":"praxis_1","sessionId":null})"},
  };
  for (const auto& [what, group, token, body] : cases) {
    SCOPED_TRACE(what);
    sign_in("praxis_1", token);
    auto& answer = slot();
    chart_status(group, false, services(), into(answer));
    EXPECT_EQ(sent_.back().path, "/v1/t2med/chart-status");
    EXPECT_EQ(json::write(sent_.back().body), body);
    reply(sent_.size() - 1, parse_json(R"({"authenticated":false,"x":1})"));
    EXPECT_EQ(answer, R"({"authenticated":false,"x":1})") << "passed unchanged";
    EXPECT_EQ(stored().has_value(), group != "praxis_1" || token != kSavedToken)
        << "only an answer for the very session sent ends it";
  }
}

TEST_F(ChartWorld, StatusAnswerThatOverlappedAChangeIsRefused) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::optional<std::string> session_after;
  };
  // Each change between the status request and its answer turns the answer into kRequired, and
  // session_after is what the session must be afterwards: the status answer itself ends nothing.
  const Case cases[] = {
      {"a switch raised the epoch",
       [this] { chart_switch("praxis_2", services(), [](Result<json::Record>) {}); }, kOldSession},
      {"the session was replaced", [this] { sign_in("praxis_1", kSavedToken, kNewSession); }, kNewSession},
      {"the session was ended", [this] { ASSERT_TRUE(state_.end_session()); }, std::nullopt},
  };
  for (const auto& [what, meanwhile, session_after] : cases) {
    SCOPED_TRACE(what);
    sign_in();
    // Cleared so the status request is always at index 0, whatever the switch in the first case
    // queued.
    sent_.clear();
    auto& answer = slot();
    chart_status("praxis_1", false, services(), into(answer));
    meanwhile();
    reply(0, parse_json(R"({"authenticated":false})"));
    EXPECT_EQ(answer, kRequired);
    const auto now = stored();
    EXPECT_EQ(now ? now->session_id : std::nullopt, session_after) << "a refused status answer ends nothing";
  }
}

TEST_F(ChartWorld, StatusFailureKeepsTheSessionAndPoisonedLocksAnswerTheirTexts) {
  sign_in();
  auto& refused = slot();
  chart_status("praxis_1", false, services(), into(refused));
  reply(0, fail("practice_scope_unverified"));
  EXPECT_EQ(refused, "practice_scope_unverified");
  EXPECT_EQ(stored()->session_id, kOldSession);

  // Poisoning after the request makes the answer kRequired, while poisoning before a request, as
  // next, answers kLocked.
  auto& poisoned_after = slot();
  chart_status("praxis_1", false, services(), into(poisoned_after));
  state_.session().poison();
  reply(1, parse_json(R"({"authenticated":true})"));
  EXPECT_EQ(poisoned_after, kRequired);

  auto& poisoned_before = slot();
  chart_status("praxis_1", false, services(), into(poisoned_before));
  EXPECT_EQ(poisoned_before, kLocked);
}

// The stored session is ended and the epoch raised before the request, so the logout body carries
// a null sessionId, and a failing logout passes the server's text through.
TEST_F(ChartWorld, LogoutEndsTheSessionBeforeItsRequestWhateverTheGroup) {
  sign_in("praxis_1");
  auto& answer = slot();
  chart_status("praxis_2", true, services(), into(answer));
  EXPECT_EQ(state_.epoch(), 1u);
  EXPECT_FALSE(stored());
  EXPECT_EQ(sent_[0].path, "/v1/t2med/chart-logout");
  EXPECT_EQ(json::write(sent_[0].body), R"({"groupId":"praxis_2","sessionId":null})");
  reply(0, fail("Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen."));
  EXPECT_EQ(answer, "Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.");
}

// Without a connection the logout answers kConnectFirst and keeps the session, yet the epoch still
// moves from 0 to 1.
TEST_F(ChartWorld, LogoutWithoutConnectionKeepsTheSessionButMovesTheEpoch) {
  sign_in();
  save(std::nullopt);
  auto& answer = slot();
  chart_status("praxis_1", true, services(), into(answer));
  EXPECT_EQ(answer, kConnectFirst);
  EXPECT_EQ(state_.epoch(), 1u);
  EXPECT_EQ(stored()->session_id, kOldSession);
}

// ---- chart_switch and chart_select_site ---------------------------------------------------------

TEST_F(ChartWorld, SwitchAndSiteArgumentsAreIdentifiers) {
  struct Case {
    const char* what;
    std::string group;
    std::optional<std::string> site;  // none: a switch
    std::string result;
  };
  // A switch with a bad group answers practice_access_unavailable; a site selection with a bad
  // group or an empty site answers practice_site_scope_invalid. Either is refused before the epoch
  // moves, before the lock is taken and before anything is sent.
  const Case cases[] = {
      {"group of 129", std::string(129, 'g'), std::nullopt, "practice_access_unavailable"},
      {"group with a hyphen", "praxis-2", std::nullopt, "practice_access_unavailable"},
      {"group with a space", "praxis 2", std::nullopt, "practice_access_unavailable"},
      {"empty group", "", std::nullopt, "practice_access_unavailable"},
      {"empty site", "praxis_1", "", "practice_site_scope_invalid"},
      {"site group with a hyphen", "praxis-1", "bs_1", "practice_site_scope_invalid"},
  };
  for (const auto& [what, group, site, result] : cases) {
    SCOPED_TRACE(what);
    auto& answer = slot();
    if (site) {
      chart_select_site(group, *site, services(), into(answer));
    } else {
      chart_switch(group, services(), into(answer));
    }
    EXPECT_EQ(answer, result);
    EXPECT_EQ(state_.epoch(), 0u);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(state_.practice_switch_lock().available());
  }
  auto& longest = slot();
  // 128 identifier characters are the most a group may have; this switch gets as far as sending.
  chart_switch(std::string(128, 'g'), services(), into(longest));
  EXPECT_EQ(sent_.size(), 1u) << "128 identifier characters pass";
}

TEST_F(ChartWorld, SwitchReplacesTheSessionOnlyWithOneOfTheTargetGroup) {
  sign_in();
  auto& wrong_group = slot();
  chart_switch("praxis_2", services(), into(wrong_group));
  // A switch sends only the target group, and an answer for any other group leaves the previous
  // session in place.
  EXPECT_EQ(json::write(sent_[0].body), R"({"groupId":"praxis_2"})");
  reply(0, parse_json(session_answer("praxis_3")));
  EXPECT_EQ(wrong_group, kInvalid);
  EXPECT_EQ(stored()->session_id, kOldSession) << "the previous session stays";

  auto& switched = slot();
  chart_switch("praxis_2", services(), into(switched));
  reply(1, parse_json(session_answer("praxis_2")));
  EXPECT_EQ(switched.find("sessionId"), std::string::npos);
  EXPECT_EQ(stored()->group_id, "praxis_2");
  EXPECT_EQ(stored()->session_id, kNewSession);
}

TEST_F(ChartWorld, SiteAnswerMustBindTheSiteAskedFor) {
  sign_in();
  auto& other_site = slot();
  chart_select_site("praxis_1", "bs_2", services(), into(other_site));
  EXPECT_EQ(sent_[0].path, "/v1/t2med/chart-select-site");
  // A site selection sends only the site, and session_answer always binds bs_1, so asking for bs_2
  // is refused while asking for bs_1 is stored.
  EXPECT_EQ(json::write(sent_[0].body), R"({"siteId":"bs_2"})");
  reply(0, parse_json(session_answer("praxis_1")));  // binds bs_1
  EXPECT_EQ(other_site, "practice_site_scope_invalid");
  EXPECT_EQ(stored()->session_id, kOldSession);

  auto& bound = slot();
  chart_select_site("praxis_1", "bs_1", services(), into(bound));
  reply(1, parse_json(session_answer("praxis_1")));
  EXPECT_EQ(bound, R"({"authenticated":true,"actor":{"groupId":"praxis_1","siteId":"bs_1","userId":"u_1"},)"
                   R"("setupRequired":false})");
  EXPECT_EQ(stored()->session_id, kNewSession);
  EXPECT_TRUE(state_.practice_switch_lock().available());
}

TEST_F(ChartWorld, SwitchWithoutConnectionFailsBeforeTheEpochMoves) {
  save(std::nullopt);
  auto& answer = slot();
  chart_switch("praxis_2", services(), into(answer));
  // Unlike the logout without a connection, a switch fails before the epoch moves, so it stays at
  // 0.
  EXPECT_EQ(answer, kConnectFirst);
  EXPECT_EQ(state_.epoch(), 0u);
}

}  // namespace
}  // namespace ordalo::t2med
