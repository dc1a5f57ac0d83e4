/*
 * Tests compute_gdt_binding, current_gdt_binding and binding_unchanged in the world of
 * gdt_hand_over_world.hpp, whose connection, station list and session the tests set directly
 * before each check. The binding is expected to be the SHA-256 hex of an array holding a number,
 * the endpoint, the token, the session's group, token and id, and the station list written as a
 * text of its own, so that changing any of these changes the binding.
 */
#include "t2med/gdt_binding.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "t2med/gdt_hand_over_world.hpp"

namespace ordalo::t2med {
namespace {

using namespace testing;

class GdtBinding : public ::testing::Test, public HandOverWorld {};

TEST_F(GdtBinding, DigestOfTheLoginContextWithTheStationListEscapedTwice) {
  // A quote, a backslash and a slash show the double escaping: the quote is written as \" in the
  // list, then as \\\" once the list is embedded as a string, and the backslash grows from two to
  // four backslashes, while the slash is never escaped.
  station_ = std::vector{T2medStation{"AP_1", "Empfang \"1\" \\ a/b", "t2med.praxis"}};
  sign_in();
  const std::string text = "[0,\"https://10.1.2.3:4004\",\"" + kToken + "\",[\"praxis_1\",\"" + kToken + "\",\"" +
                           kSessionId +
                           "\"],\"[{\\\"id\\\":\\\"AP_1\\\",\\\"name\\\":\\\"Empfang \\\\\\\"1\\\\\\\" \\\\\\\\ a/b\\\","
                           "\\\"server\\\":\\\"t2med.praxis\\\"}]\"]";
  EXPECT_EQ(binding(), crypto::sha256_hex(text));
  EXPECT_EQ(binding(), binding()) << "the same inputs give the same binding";
  EXPECT_EQ(binding().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(binding().size(), 64u);
}

TEST_F(GdtBinding, EveryInputMovesIt) {
  sign_in();
  const std::string before = binding();
  // Raising the epoch alone, with the same session, must change the binding.
  session_.raise_epoch();
  const std::string after_epoch = binding();
  EXPECT_NE(after_epoch, before) << "a step of the session epoch";
  station_ = std::vector{T2medStation{"AP_1", "Empfang neu", "t2med.praxis"}};
  EXPECT_NE(binding(), after_epoch) << "the same station under another name";
}

TEST_F(GdtBinding, FailuresAreTheSentencesOfTheirSource) {
  struct Case {
    const char* name;
    std::function<void(GdtBinding&)> arrange;
    const char* expected;
  };
  // A group that differs only in letter case, no session, or a session of another token all ask
  // the user to sign in; no saved connection asks for the server first; store and station failures
  // pass their own texts through.
  const Case cases[] = {
      {"group differing only in letter case", [](GdtBinding& t) { t.sign_in("Praxis_1"); },
       "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"no session", [](GdtBinding& t) { t.sign_out(); }, "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"session of another access token",
       [](GdtBinding& t) {
         // Same endpoint but a different 64-character token, so the stored session no longer
         // belongs to the saved connection.
         t.connection_ = std::optional(connector::Connection{kConnection.endpoint, std::string(64, 'd'), true, "", false});
       },
       "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"no saved connection, though a session is stored",
       [](GdtBinding& t) { t.connection_ = std::optional<connector::Connection>(); }, "Bitte zuerst den Server verbinden."},
      {"credential store unreadable", [](GdtBinding& t) { t.connection_ = fail("Zugangsspeicher gesperrt."); },
       "Zugangsspeicher gesperrt."},
      {"station undeterminable", [](GdtBinding& t) { t.station_ = fail("Keine T2med-Station gefunden."); },
       "Keine T2med-Station gefunden."},
  };
  for (const auto& c : cases) {
    // Reset on each pass because the previous case's arrange changed the world.
    connection_ = std::optional(kConnection);
    station_ = std::vector{kStation};
    sign_in();
    c.arrange(*this);
    const auto outcome = compute_gdt_binding("praxis_1", sources_);
    EXPECT_EQ(outcome ? "(computed)" : outcome.error(), c.expected) << c.name;
  }
}

TEST_F(GdtBinding, CurrentBindingAndTheUnchangedCheck) {
  // Without a session the current binding is a success holding nothing, not a failure.
  auto none = current_gdt_binding(sources_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no session is no failure";

  sign_in();
  auto current = current_gdt_binding(sources_);
  ASSERT_TRUE(current && *current);
  EXPECT_EQ(**current, binding());

  // binding_unchanged returns a check to be run later; an unreadable station makes that check
  // false, while current_gdt_binding reports the station's failure text.
  const auto unchanged = binding_unchanged("praxis_1", **current, sources_);
  EXPECT_TRUE(unchanged());
  station_ = fail("T2med-Stationsdatei nicht lesbar.");
  EXPECT_FALSE(unchanged()) << "an unreadable station is a changed binding, not a failure";
  EXPECT_EQ(current_gdt_binding(sources_).error(), "T2med-Stationsdatei nicht lesbar.");

  // With the session lock poisoned, current_gdt_binding answers gdt_state_unavailable and
  // compute_gdt_binding answers the lock's own text.
  session_.session().poison();
  EXPECT_EQ(current_gdt_binding(sources_).error(), "gdt_state_unavailable");
  station_ = std::vector{kStation};
  EXPECT_EQ(binding(), "(failed: T2med-Sitzung gesperrt.)");
}

}  // namespace
}  // namespace ordalo::t2med
