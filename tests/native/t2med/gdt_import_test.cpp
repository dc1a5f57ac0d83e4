/*
 * Tests the GDT import state through HandOverWorld: argument lists open generations, read workers
 * load the hand-over file, claims bind an import to a login, patient verification gates the event
 * log, and consumption deletes the file. Tests that must see a read in progress hold it with
 * hold_next_reads() and let it go with release_reads(); settle() shuts the runtime down, so every
 * started worker has ended before announcements are compared. Expiry is driven by moving
 * `monotonic_` or `wall_`. outcome() turns every Result into one string, so success and each
 * refusal code compare as plain text.
 */
#include "t2med/gdt_import.hpp"

#include <gtest/gtest.h>

#include "t2med/gdt_hand_over_world.hpp"

namespace ordalo::t2med {
namespace {

using namespace testing;

// Success becomes "ok" and failure its error text, so a test compares both with one EXPECT_EQ.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error(); }
template <class T>
std::string outcome(const Result<T>& result) {
  // An error wins over any value. A claim prints its generation and patient number ("none" when it
  // has none), a record prints as JSON, and any other value, such as a generation, prints as a
  // decimal number.
  if (!result) return result.error();
  if constexpr (std::is_same_v<T, session::GdtClaim>) {
    return "generation " + std::to_string(result->generation) + " patient " + result->patient_number.value_or("none");
  } else if constexpr (std::is_same_v<T, json::Record>) {
    return json::write(*result);
  } else {
    return std::to_string(*result);
  }
}

// Each test builds a fresh world (new temporary folder, runtime and import state), so revisions
// and generations start from 0.
class GdtImportRequests : public ::testing::Test, public HandOverWorld {};

TEST_F(GdtImportRequests, NothingBeforeTheFirstRequest) {
  EXPECT_EQ(status(), R"({"active":false,"reason":null,"revision":0})");
}

TEST_F(GdtImportRequests, ArgumentListsThatOpenNoGeneration) {
  // Neither a list without the flag, nor the flag in capitals, nor "--gdt-launch" opens a
  // generation: nothing is announced and the revision stays 0.
  const std::vector<std::vector<std::string>> lists = {
      {"norvi"}, {"norvi", "--GDT-IMPORT", "C:\\GDT\\norvi.gdt"}, {"norvi", "--gdt-launch", "C:\\GDT\\norvi.gdt"}};
  for (const auto& args : lists) request(args);
  EXPECT_EQ(status(), R"({"active":false,"reason":null,"revision":0})");
  EXPECT_TRUE(announced().empty());
}

TEST_F(GdtImportRequests, UnacceptablePathsAreAnnouncedAndNeverRead) {
  sign_in();
  write_hand_over();  // a worker would find a valid file at once
  // Each list is malformed in one way: no path, an extra argument, an empty path, a trailing
  // space, 260 characters, or drive D:. Each still opens its own generation, but it is announced
  // only once, since no read follows.
  const std::vector<std::vector<std::string>> lists = {
      {"norvi", "--gdt-import"},
      {"norvi", "--gdt-import", "C:\\GDT\\norvi.gdt", "more"},
      {"norvi", "--gdt-import", ""},
      {"norvi", "--gdt-import", "C:\\GDT\\norvi.gdt "},
      {"norvi", "--gdt-import", std::string(260, 'C')},
      {"norvi", "--gdt-import", "D:\\GDT\\norvi.gdt"},
  };
  for (const auto& args : lists) request(args);
  settle();
  EXPECT_EQ(announced(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(status(), R"({"active":true,"reason":"gdt_file_invalid","revision":6})");
}

TEST_F(GdtImportRequests, SignedInRequestIsBoundReadAndAnnouncedTwice) {
  sign_in();
  write_hand_over("0815");
  hold_next_reads();
  // Case and slash direction differ from C:\GDT\norvi.gdt, yet the path is accepted and read.
  request({"norvi", "--gdt-import", "c:/gdt/NORVI.GDT"});
  ASSERT_TRUE(await_held_reads());
  EXPECT_EQ(status(), R"({"active":true,"reason":"gdt_import_loading","revision":1})") << "while it is read";
  release_reads();
  ASSERT_TRUE(await_announcements(2));
  // Generation 1 is announced twice: once when the request opens it and once when its read ends.
  EXPECT_EQ(announced(), (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(status(), R"({"active":true,"reason":null,"revision":1})");
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "generation 1 patient 0815");
  EXPECT_EQ(outcome(imports().claim_gdt_import(std::string(64, 'a'))), "gdt_binding_changed")
      << "bound at the request, not by the first claim";
}

TEST_F(GdtImportRequests, RequestWithoutLoginStaysUnboundUntilItsFirstClaim) {
  write_hand_over("77");
  request();
  ASSERT_TRUE(await_announcements(2));
  EXPECT_EQ(status(), R"({"active":true,"reason":null,"revision":1})");
  sign_in();
  const auto first = binding();
  EXPECT_EQ(outcome(imports().claim_gdt_import(first)), "generation 1 patient 77");
  // A repeated claim with the same binding gives the same answer: once bound to it, the import
  // stays bound to it.
  EXPECT_EQ(outcome(imports().claim_gdt_import(first)), "generation 1 patient 77");
}

TEST_F(GdtImportRequests, UndeterminableStationGivesBindingChangedAndNoRead) {
  sign_in();
  write_hand_over();
  // Without a station no binding can be computed, so the request is announced once as
  // gdt_binding_changed and never read.
  station_ = fail("Keine T2med-Station gefunden.");
  request();
  settle();
  EXPECT_EQ(announced(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(status(), R"({"active":true,"reason":"gdt_binding_changed","revision":1})");
}

TEST_F(GdtImportRequests, OnlyTheNewestRequestStoresItsResult) {
  sign_in();
  write_hand_over("1");
  // The file is not written meanwhile: a writer would wait for the held reader.
  hold_next_reads();
  request();
  ASSERT_TRUE(await_held_reads());
  // The hold was used up by the first worker, so this second request (generation 2) reads freely
  // while the first stays held.
  request();
  ASSERT_TRUE(await_announcements(3));  // 1, 2 and the second worker's 2
  release_reads();
  settle();
  // The released first worker finds that generation 2 has replaced its own and stores nothing.
  EXPECT_EQ(announced(), (std::vector<std::uint64_t>{1, 2, 2})) << "the first worker stays silent";
  EXPECT_EQ(status(), R"({"active":true,"reason":null,"revision":2})");
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "generation 2 patient 1");
}

TEST_F(GdtImportRequests, ReadsStuckInTheFileSystemHoldAtMostTheirShareOfThePool) {
  sign_in();
  write_hand_over("1");
  // Holding kMaxGdtReads reads fills every blocking thread the runtime has.
  hold_next_reads(kMaxGdtReads);
  for (std::size_t held = 1; held <= kMaxGdtReads; ++held) {
    request();
    ASSERT_TRUE(await_held_reads(static_cast<int>(held)));
  }
  // With the pool full, request N+1 (for kMaxGdtReads = N) fails at once as gdt_file_unavailable
  // at revision N+1 instead of queueing. After the release, the held workers stay silent because
  // they are outdated.
  request();
  const auto last = std::to_string(kMaxGdtReads + 1);
  EXPECT_EQ(status(), R"({"active":true,"reason":"gdt_file_unavailable","revision":)" + last + "}")
      << "no further read waits behind the stuck ones";
  release_reads();
  settle();
  EXPECT_EQ(announced().size(), kMaxGdtReads + 2) << "each request once, the last one's failure once more";
  EXPECT_EQ(announced().back(), kMaxGdtReads + 1);
}

TEST_F(GdtImportRequests, ClearDuringTheReadDropsItsResult) {
  sign_in();
  write_hand_over();
  hold_next_reads();
  request();
  ASSERT_TRUE(await_held_reads());
  // Clearing while the read is held raises the revision to 2 and deactivates the import. The
  // released worker then drops its result without a second announcement.
  EXPECT_EQ(outcome(imports().clear_gdt_import()), "ok");
  release_reads();
  settle();
  EXPECT_EQ(announced(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(status(), R"({"active":false,"reason":null,"revision":2})");
  EXPECT_TRUE(fs::exists(file())) << "clearing leaves the file alone";
}

TEST_F(GdtImportRequests, TenFailedReadsReportTheLastCode) {
  sign_in();
  write_hand_over();
  // The wall clock that `files.now` reports moves ten minutes ahead, so every attempt finds the
  // file expired.
  wall_ += 10min;  // too old from the first attempt to the last
  const auto started = std::chrono::steady_clock::now();
  request();
  ASSERT_TRUE(await_announcements(2, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "ten attempts, each followed by 100 ms";
  EXPECT_EQ(announced(), (std::vector<std::uint64_t>{1, 1}));
  // After the last attempt the status carries that attempt's code and generation 1 is announced a
  // second time.
  EXPECT_EQ(status(), R"({"active":true,"reason":"gdt_file_expired","revision":1})");
}

TEST_F(GdtImportRequests, RequestsAndClearsEmptyTheEventLog) {
  sign_in();
  const std::string bound = binding();
  // Before any import, events are recorded and checked at generation 0.
  ASSERT_EQ(outcome(imports().record_gdt_event("quote-1", bound, 0)), "ok");
  EXPECT_EQ(outcome(imports().check_gdt_event(bound, "quote-1")), "ok");
  write_hand_over();
  request();
  ASSERT_TRUE(await_announcements(2));
  // The request opened generation 1 and the clear raised it to 2, so recording at 2 is accepted.
  EXPECT_EQ(outcome(imports().clear_gdt_import()), "ok");
  EXPECT_EQ(outcome(imports().record_gdt_event("quote-2", bound, 2)), "ok");
  // Only quote-2 is left: the request and the clear each emptied the log.
  auto log = imports().state().lock();
  ASSERT_TRUE(log);
  ASSERT_EQ((*log)->events.size(), 1u);
  EXPECT_EQ((*log)->events.front().event, "quote-2");
}

TEST_F(GdtImportRequests, PoisonedStateNeverEndsTheProcess) {
  // Once the state lock is poisoned, each entry point answers gdt_state_unavailable and the
  // process goes on.
  imports().state().poison();
  request();
  EXPECT_TRUE(announced().empty()) << "the request is dropped";
  EXPECT_EQ(status(), R"({"active":true,"reason":"gdt_state_unavailable","revision":0})");
  EXPECT_EQ(outcome(imports().clear_gdt_import()), "gdt_state_unavailable");
  EXPECT_EQ(outcome(imports().gdt_generation()), "gdt_state_unavailable");
  EXPECT_EQ(outcome(imports().claim_gdt_import("b")), "gdt_state_unavailable");
  EXPECT_EQ(outcome(imports().consume_gdt_file(0, "b", [] { return true; })), "gdt_state_unavailable");
}

// ---- claim, verification and the event log ---------------------------------------------------

class GdtClaims : public ::testing::Test, public HandOverWorld {
 protected:
  // An unbound import that was read, requested at the monotonic time `monotonic_`.
  void unbound_read_import() {
    // The request is made signed out so the import stays unbound; signing in afterwards lets
    // binding() compute the login for the claim.
    sign_out();
    write_hand_over("0815");
    const std::size_t before = announced().size();
    request();
    ASSERT_TRUE(await_announcements(before + 2));
    sign_in();
  }
};

TEST_F(GdtClaims, FirstClaimBindsWithinThreeHundredSecondsToTheNanosecond) {
  unbound_read_import();
  // A claim exactly 300 s after the request still binds.
  monotonic_ += 300s;
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "generation 1 patient 0815") << "exactly 300 s";

  // The second call opens generation 2 at the advanced `monotonic_`, so the next offset counts
  // from there.
  unbound_read_import();
  monotonic_ += 300s + 1ns;
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "gdt_file_expired");
  // Moving the clock back does not revive an expired import.
  monotonic_ -= 300s;
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "gdt_file_expired") << "and so does every later claim";
}

TEST_F(GdtClaims, SecondBindingSpoilsTheImportForBoth) {
  unbound_read_import();
  const std::string first = binding();
  EXPECT_EQ(outcome(imports().claim_gdt_import(first)), "generation 1 patient 0815");
  EXPECT_EQ(outcome(imports().verify_gdt_patient(1, first, "0815")), "ok");
  // Raising the epoch changes the computed binding although the group stays "praxis_1".
  session_.raise_epoch();  // a site selection: another login context
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "gdt_binding_changed");
  // After the second login tried to claim it, the first login's claim fails too and its
  // verification is gone.
  EXPECT_EQ(outcome(imports().claim_gdt_import(first)), "gdt_binding_changed");
  EXPECT_EQ(outcome(imports().require_verified_gdt(first)), "gdt_patient_unverified");
}

TEST_F(GdtClaims, ClaimWhileReadingBindsNothing) {
  write_hand_over();
  hold_next_reads();
  request();
  ASSERT_TRUE(await_held_reads());
  sign_in();
  // A claim while the read is held answers gdt_import_loading; the check after the read shows it
  // bound nothing.
  EXPECT_EQ(outcome(imports().claim_gdt_import(binding())), "gdt_import_loading");
  release_reads();
  ASSERT_TRUE(await_announcements(2));
  auto state = imports().state().lock();
  ASSERT_TRUE(state);
  EXPECT_FALSE((*state)->import->binding);
}

TEST_F(GdtClaims, VerificationComparesTextAndGeneration) {
  sign_in();
  // verified_import writes, requests, waits for both announcements, claims and verifies, returning
  // the generation.
  const std::uint64_t generation = verified_import("0815");
  const std::string bound = binding();
  EXPECT_EQ(outcome(imports().require_verified_gdt(bound)), std::to_string(generation));
  // The comparison is by text: "815" does not equal "0815", and the mismatch withdraws the earlier
  // verification.
  EXPECT_EQ(outcome(imports().verify_gdt_patient(generation, bound, "815")), "gdt_patient_mismatch");
  EXPECT_EQ(outcome(imports().require_verified_gdt(bound)), "gdt_patient_unverified") << "a mismatch takes it back";
  EXPECT_EQ(outcome(imports().verify_gdt_patient(generation, bound, std::nullopt)), "gdt_patient_mismatch");
  EXPECT_EQ(outcome(imports().verify_gdt_patient(generation - 1, bound, "0815")), "gdt_event_changed");
  EXPECT_EQ(outcome(imports().verify_gdt_patient(generation, std::string(64, 'a'), "0815")), "gdt_binding_changed");
  // A matching verification restores the verified state, and require_verified_generation accepts
  // only that generation.
  EXPECT_EQ(outcome(imports().verify_gdt_patient(generation, bound, "0815")), "ok");
  EXPECT_EQ(outcome(imports().require_verified_generation(bound, generation)), "ok");
  EXPECT_EQ(outcome(imports().require_verified_generation(bound, generation + 1)), "gdt_event_changed");
}

TEST_F(GdtClaims, EventLogKeepsTheLastSixtyFourOfTheCurrentGeneration) {
  sign_in();
  const std::string bound = binding();
  // Event names of 1 to 128 characters are accepted; 129 characters or an empty name are refused
  // as gdt_event_changed.
  EXPECT_EQ(outcome(imports().record_gdt_event(std::string(128, 'q'), bound, 0)), "ok");
  EXPECT_EQ(outcome(imports().record_gdt_event(std::string(129, 'q'), bound, 0)), "gdt_event_changed");
  EXPECT_EQ(outcome(imports().record_gdt_event("", bound, 0)), "gdt_event_changed");
  EXPECT_EQ(outcome(imports().record_gdt_event("q", bound, 1)), "gdt_event_changed") << "not the current generation";
  // The 64 further events push out the 128-character one, the oldest, leaving exactly the last 64.
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(outcome(imports().record_gdt_event(std::to_string(i), bound, 0)), "ok");
  EXPECT_EQ(outcome(imports().check_gdt_event(bound, std::string(128, 'q'))), "gdt_event_changed") << "dropped";
  EXPECT_EQ(outcome(imports().check_gdt_event(bound, "1")), "ok");
  EXPECT_EQ(outcome(imports().check_gdt_event(std::string(64, 'a'), "1")), "gdt_event_changed") << "another login";
}

TEST_F(GdtClaims, UnverifiedImportHoldsBackEverySmsStep) {
  sign_in();
  const std::string bound = binding();
  write_hand_over();
  request();
  ASSERT_TRUE(await_announcements(2));
  EXPECT_EQ(outcome(imports().claim_gdt_import(bound)), "generation 1 patient 0815");
  EXPECT_EQ(outcome(imports().require_verified_gdt(bound)), "gdt_patient_unverified");
  // A claim without verification blocks both recording and checking events.
  EXPECT_EQ(outcome(imports().record_gdt_event("q", bound, 1)), "gdt_patient_unverified");
  EXPECT_EQ(outcome(imports().check_gdt_event(bound, "q")), "gdt_patient_unverified");
}

// ---- consumption -------------------------------------------------------------------------------

class GdtConsumption : public ::testing::Test, public HandOverWorld {
 public:
  std::string consume(std::string_view group, std::uint64_t revision) {
    return outcome(imports().consume_gdt_import(group, revision));
  }
};

TEST_F(GdtConsumption, ConsumesOnceAndDeletesTheFile) {
  sign_in();
  const auto generation = verified_import();
  const std::string answer = R"({"consumed":true,"revision":)" + std::to_string(generation) + "}";
  // The answer reports the verified generation as its revision, the file is deleted, and the
  // status is unchanged.
  EXPECT_EQ(consume("praxis_1", generation), answer);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(status(), R"({"active":true,"reason":null,"revision":1})");

  // The import is now marked consumed, so a repeat returns the same answer without touching the
  // new file.
  write_hand_over();  // the file reappears: a repeated call leaves it alone
  EXPECT_EQ(consume("praxis_1", generation), answer);
  EXPECT_TRUE(fs::exists(file()));
}

// Every case runs on a new verified import in the same world, so generations keep rising from case
// to case.
TEST_F(GdtConsumption, Refusals) {
  struct Case {
    const char* name;
    std::function<std::string(GdtConsumption&, std::uint64_t generation)> act;
    const char* expected;
  };
  const Case cases[] = {
      {"revision of an earlier import", [](GdtConsumption& t, auto g) { return t.consume("praxis_1", g - 1); },
       "gdt_event_changed"},
      {"after gdt_clear",
       [](GdtConsumption& t, auto g) {
         (void)t.imports().clear_gdt_import();
         // The clear raises the generation to g+1, and no verified import exists at that revision.
         return t.consume("praxis_1", g + 1);
       },
       "gdt_event_changed"},
      {"group id with a hyphen", [](GdtConsumption& t, auto g) { return t.consume("praxis-1", g); },
       "gdt_binding_changed"},
      {"group id of 129 characters", [](GdtConsumption& t, auto g) { return t.consume(std::string(129, 'p'), g); },
       "gdt_binding_changed"},
      {"nobody logged in",
       [](GdtConsumption& t, auto g) {
         // Signed out, the refusal is the session's German sign-in message rather than a gdt_
         // code.
         t.sign_out();
         return t.consume("praxis_1", g);
       },
       "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"session epoch moved since the verification",
       [](GdtConsumption& t, auto g) {
         t.session_.raise_epoch();
         return t.consume("praxis_1", g);
       },
       "gdt_binding_changed"},
      {"file replaced by another file",
       [](GdtConsumption& t, auto g) {
         // Copying and renaming over the file keeps its content but puts a new file at the path,
         // which is refused as changed.
         fs::copy_file(t.file(), t.folder() / "copy");
         fs::rename(t.folder() / "copy", t.file());
         return t.consume("praxis_1", g);
       },
       "gdt_file_changed"},
  };
  for (const auto& c : cases) {
    // Signing in again undoes the previous case's sign-out before a new import is made.
    sign_in();
    const auto generation = verified_import();
    EXPECT_EQ(c.act(*this, generation), c.expected) << c.name;
    // A refused consumption never deletes the file.
    EXPECT_TRUE(fs::exists(file())) << c.name;
  }
}

TEST_F(GdtConsumption, NeverVerifiedImportIsNotConsumed) {
  sign_in();
  write_hand_over();
  request();
  ASSERT_TRUE(await_announcements(2));
  EXPECT_EQ(consume("praxis_1", 1), "gdt_patient_unverified");
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(GdtConsumption, ReplacedFileLeavesTheImportUnconsumed) {
  sign_in();
  const auto generation = verified_import();
  fs::copy_file(file(), folder() / "copy");
  fs::rename(folder() / "copy", file());
  EXPECT_EQ(consume("praxis_1", generation), "gdt_file_changed");
  auto state = imports().state().lock();
  ASSERT_TRUE(state);
  // A failed consumption leaves the import Read and unconsumed, so it can still be consumed later.
  EXPECT_FALSE((*state)->import->consumed);
  EXPECT_EQ((*state)->import->status, GdtImportStatus::Read);
}

}  // namespace
}  // namespace ordalo::t2med
