/*
 * Tests patient_context, which checks its group and mail arguments, reads the sign-in state and
 * any GDT hand-over, sends one request and turns the server's answer into a JSON result with a gdt
 * status block. The fixture adds GoogleTest to HandOverWorld, whose sign-in, hand-over and import
 * helpers drive the state. services() wires the command to those imports, to the world's station
 * and to a send function that queues each request in sent_ without answering it. A test answers
 * the newest request with reply, so that state can change between sending and answering. Results
 * land in slots held in a deque, so the references that start returns stay valid as more are
 * added.
 */
#include "t2med/patient_context.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "support/json_text.hpp"
#include "t2med/gdt_hand_over_world.hpp"

namespace ordalo::t2med {
namespace {

using namespace testing;

using ordalo::testing::parse_json;

// The server's answer for this workstation's station with a patient found by the GDT number.
std::string found(std::string_view number, std::string_view extra = "") {
  // The station matches the one the fixture loads, and extra is appended inside the top-level
  // object.
  return R"({"available":true,"station":{"id":"AP_1","name":"Empfang"},"source":"gdt_patient_number",)"
         R"("patient":{"id":"p_1","number":")" +
         std::string(number) + R"("})" + std::string(extra) + "}";
}

// The command over the hand-over world; the requests it sends wait until the test answers them.
class PatientContext : public ::testing::Test, public HandOverWorld {
 public:
  // Keeping the answer callback lets the test decide when a request completes and with what.
  struct Sent {
    std::string path;
    json::Record body;
    ChartAnswer answer;
  };

  PatientContextServices services() {
    return PatientContextServices{
        .gdt = imports(),
        .load_station = [this] { return station_; },
        .send = [this](std::string path, json::Record data,
                       ChartAnswer answer) { sent_.push_back({std::move(path), std::move(data), std::move(answer)}); },
    };
  }
  // Starts the command; its answer lands in the returned slot.
  std::optional<std::string>& start(std::string group = "praxis_1", std::optional<std::string> mail = std::nullopt) {
    auto& slot = answers_.emplace_back();
    // The callback captures slot by reference. It runs inside this call when the command answers
    // at once, and otherwise later from reply.
    patient_context(std::move(group), std::move(mail), services(), [&slot](Result<json::Record> answer) {
      // Both outcomes become text: the written JSON on success, the error string otherwise.
      slot = answer ? json::write(*answer) : answer.error();
    });
    return slot;
  }
  // The last request answered with this JSON text.
  void reply(std::string_view text) { std::move(sent_.back().answer)(parse_json(text)); }
  std::string ask(std::string_view server_answer, std::optional<std::string> mail = std::nullopt) {
    auto& slot = start("praxis_1", std::move(mail));
    // A filled slot means the command answered without sending; calling reply then would answer an
    // older request.
    if (slot) return *slot;
    reply(server_answer);
    // "(no answer)" marks a request that finished without calling back.
    return slot.value_or("(no answer)");
  }
  bool verified() {
    // The lock is held while reading; the locked handle is dereferenced twice to reach the import.
    auto state = imports().state().lock();
    return (*state)->import && (*state)->import->verified;
  }

  std::deque<Sent> sent_;
  std::deque<std::optional<std::string>> answers_;
};

// A group of 129 bytes, an empty group, or a group with a hyphen or a non-ASCII letter fails, as
// does an empty or hyphenated mail id.
TEST_F(PatientContext, ArgumentsAreCheckedBeforeAnythingElse) {
  struct Case {
    std::string group;
    std::optional<std::string> mail;
    const char* expected;
  };
  const Case cases[] = {
      {std::string(129, 'p'), std::nullopt, "Praxisgruppe ungültig."},
      {"", std::nullopt, "Praxisgruppe ungültig."},
      {"praxis-1", std::nullopt, "Praxisgruppe ungültig."},
      {"pr\xC3\xA4xis", std::nullopt, "Praxisgruppe ungültig."},
      {"praxis_1", "", "combined_results_input_invalid"},
      {"praxis_1", "p-1", "combined_results_input_invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(start(c.group, c.mail).value_or("(pending)"), c.expected) << c.group;
  // None of the refused calls reached send.
  EXPECT_TRUE(sent_.empty());
  // Past the argument checks, a world with no one signed in stops at the sign-in requirement,
  // still without sending.
  EXPECT_EQ(start(std::string(128, 'p')).value_or("(pending)"), "Bitte mit Ihrem T2med-Benutzer anmelden.")
      << "128 letters pass the first check";
}

TEST_F(PatientContext, WithoutAHandOverTheChartPatientComesWithAnInactiveGdt) {
  sign_in();
  // Without a hand-over, the gdt block reports inactive with revision 0 and replaces whatever gdt
  // value the server sent.
  EXPECT_EQ(ask(R"({"available":true,"station":{"id":"AP_1","name":"Empfang"},"patient":{"id":"p_1"},"gdt":7})"),
            R"({"available":true,"station":{"id":"AP_1","name":"Empfang"},"patient":{"id":"p_1"},)"
            R"("gdt":{"active":false,"revision":0}})");
  EXPECT_EQ(sent_.back().path, "/v1/t2med/patient-context");
  // With no hand-over the body has no gdtPatientNumber, and the station is sent together with its
  // server.
  EXPECT_EQ(json::write(sent_.back().body),
            R"({"groupId":"praxis_1","stations":[{"id":"AP_1","name":"Empfang","server":"t2med.praxis"}]})");
  // Even a null answer yields an object holding only the gdt block.
  EXPECT_EQ(ask("null"), R"({"gdt":{"active":false,"revision":0}})");
}

// After a hand-over is read and both announcements are seen, the request carries the number. The
// answer is verified only when source, station and number match exactly.
TEST_F(PatientContext, HandedOverPatientIsVerifiedAgainstTheChart) {
  sign_in();
  write_hand_over("0815");
  request();
  ASSERT_TRUE(await_announcements(2));
  EXPECT_EQ(ask(found("0815")),
            R"({"available":true,"station":{"id":"AP_1","name":"Empfang"},"source":"gdt_patient_number",)"
            R"("patient":{"id":"p_1","number":"0815"},"gdt":{"active":true,"revision":1,"verified":true}})");
  EXPECT_EQ(json::write(sent_.back().body),
            R"({"gdtPatientNumber":"0815","groupId":"praxis_1","stations":[{"id":"AP_1","name":"Empfang","server":"t2med.praxis"}]})");
  EXPECT_TRUE(verified());

  struct Case {
    const char* name;
    std::string answer;
    const char* expected;
    bool verified_after;
  };
  // A changed number clears the verification. A missing or capitalised source, or a station with
  // the same id but another name, fails and keeps the verification. An unavailable answer is
  // passed through with verified set to false.
  const Case cases[] = {
      {"number without its leading zero", found("815"), "gdt_patient_mismatch", false},
      {"no source", R"({"available":true,"station":{"id":"AP_1","name":"Empfang"},"patient":{"number":"0815"}})",
       "gdt_connector_update_required", true},
      {"source in capitals",
       R"({"available":true,"station":{"id":"AP_1","name":"Empfang"},"source":"GDT_PATIENT_NUMBER"})",
       "gdt_connector_update_required", true},
      {"station of the same id, another name",
       R"({"available":true,"station":{"id":"AP_1","name":"Labor"},"source":"gdt_patient_number","patient":{"number":"0815"}})",
       "station_session_changed", true},
      {"not available, foreign station", R"({"available":false,"station":{"id":"X","name":"Y"}})",
       R"({"available":false,"station":{"id":"X","name":"Y"},"gdt":{"active":true,"revision":1,"verified":false}})",
       false},
      {"available as a string counts as not available", R"({"available":"true","source":"x"})",
       R"({"available":"true","source":"x","gdt":{"active":true,"revision":1,"verified":false}})", false},
  };
  for (const auto& c : cases) {
    // Each row starts from a verified state, so its own effect on the verification shows.
    ASSERT_NE(ask(found("0815")).find("\"verified\":true"), std::string::npos) << c.name << ": verified first";
    EXPECT_EQ(ask(c.answer), c.expected) << c.name;
    EXPECT_EQ(verified(), c.verified_after) << c.name;
  }
}

// A change between sending and answering makes the command drop the answer. A new hand-over, a
// cleared import or a raised session epoch report gdt_binding_changed; signing out reports the
// sign-in message.
TEST_F(PatientContext, ChangesDuringTheRequestDropTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(PatientContext&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"a new hand-over", [](PatientContext& t) { t.request(); }, "gdt_binding_changed"},
      {"gdt_clear", [](PatientContext& t) { (void)t.imports().clear_gdt_import(); }, "gdt_binding_changed"},
      {"a site selection moved the epoch", [](PatientContext& t) { t.session_.raise_epoch(); }, "gdt_binding_changed"},
      {"logged out", [](PatientContext& t) { t.sign_out(); }, "Bitte mit Ihrem T2med-Benutzer anmelden."},
  };
  for (const auto& c : cases) {
    (void)imports().clear_gdt_import();  // no hand-over left from the case before
    sign_in();
    auto& slot = start();
    // The command must still be waiting before the change is made.
    ASSERT_FALSE(slot) << c.name;
    c.change(*this);
    reply(R"({"available":true,"station":{"id":"AP_1","name":"Empfang"}})");
    EXPECT_EQ(slot.value_or("(no answer)"), c.expected) << c.name;
  }
}

// While the hand-over is still being read, the command answers gdt_import_loading at once.
// release_reads lets the held read finish before teardown.
TEST_F(PatientContext, ImportStillBeingReadSendsNothing) {
  sign_in();
  write_hand_over();
  hold_next_reads();
  request();
  ASSERT_TRUE(await_held_reads());
  EXPECT_EQ(start().value_or("(pending)"), "gdt_import_loading");
  EXPECT_TRUE(sent_.empty());
  release_reads();
}

TEST_F(PatientContext, MailSelectionForAnAdHocMail) {
  sign_in();
  const std::string patient = R"("available":true,"station":{"id":"AP_1","name":"Empfang"},"patient":{"id":"p_1"})";
  struct Case {
    const char* name;
    std::string selection;
    const char* expected;
  };
  // The lower-case prefix alone is enough. Anything else asks for a connector update: other case,
  // more than one item, an item for another patient, or a revision that is negative or fractional.
  const Case cases[] = {
      {"the prefix alone", R"({"resultId":"adhoc-mail:","items":[{"id":"p_1","revision":3}]})", "ok"},
      {"prefix in capitals", R"({"resultId":"Adhoc-mail:1","items":[{"id":"p_1","revision":3}]})",
       "adhoc_mail_connector_update_required"},
      {"two items", R"({"resultId":"adhoc-mail:1","items":[{"id":"p_1","revision":3},{"id":"p_1","revision":3}]})",
       "adhoc_mail_connector_update_required"},
      {"negative revision", R"({"resultId":"adhoc-mail:1","items":[{"id":"p_1","revision":-1}]})",
       "adhoc_mail_connector_update_required"},
      {"fractional revision", R"({"resultId":"adhoc-mail:1","items":[{"id":"p_1","revision":1.5}]})",
       "adhoc_mail_connector_update_required"},
      {"another patient in the selection", R"({"resultId":"adhoc-mail:1","items":[{"id":"p_2","revision":1}]})",
       "adhoc_mail_connector_update_required"},
  };
  for (const auto& c : cases) {
    const std::string answer = ask("{" + patient + R"(,"mailSelection":)" + c.selection + "}", "p_1");
    // Any JSON answer counts as ok, so only the failures are compared word for word.
    EXPECT_EQ(answer.starts_with("{") ? "ok" : answer, c.expected) << c.name;
    // The mail id is sent as mailPatientId whatever the outcome.
    EXPECT_EQ(sent_.back().body["mailPatientId"], "p_1") << c.name;
  }
  // The chart shows another patient than the mail was asked for: the context changed meanwhile.
  const std::string other = R"("available":true,"station":{"id":"AP_1","name":"Empfang"},"patient":{"id":"p_2"})";
  EXPECT_EQ(ask("{" + other + R"(,"mailSelection":{"resultId":"adhoc-mail:1","items":[{"id":"p_1","revision":3}]}})", "p_1"),
            "combined_results_changed");

  // Once a hand-over is active but not yet verified against the chart, a mail request is refused
  // before anything is sent.
  write_hand_over();
  request();
  ASSERT_TRUE(await_announcements(2));
  const std::size_t before = sent_.size();
  EXPECT_EQ(start("praxis_1", "p_1").value_or("(pending)"), "gdt_patient_unverified");
  EXPECT_EQ(sent_.size(), before) << "refused before the request";
}

}  // namespace
}  // namespace ordalo::t2med
