/*
 * Exercises loading, storing and forgetting the saved connection record through a
 * ConnectionStoreLock that owns an in-memory credential store, which the tests fill and fault
 * directly. Loads go through load_saved_connection. Stores and raw secret reads need a hold taken
 * with lock_.lock(). disconnect_connector acts on both the session state and the store. The tests
 * pin the read rules: a 2560-byte cap, UTF-8 or UTF-16LE chosen by the first two bytes, and strict
 * JSON. They also pin which failures give the unreadable text versus the invalid text, the
 * 2500-byte store cap, and how disconnect orders raising the epoch, ending the session and erasing
 * the entry.
 */
#include "connector/store/saved_connection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_credential_store.hpp"

namespace ordalo::connector {
namespace {

// 64 characters, 32 lowercase then 32 uppercase. Round trips must return it with its case
// unchanged.
const std::string kMixedCaseToken = std::string(32, 'a') + std::string(32, 'B');
// The loader reports these two texts separately. The first is for bytes that do not read as a JSON
// object; the second is for an object that is not a valid record.
const char* const kUnreadable = "Gespeicherte Verbindung konnte nicht gelesen werden.";
const char* const kInvalid = "Gespeicherte Verbindung ungültig.";

// Serialises a record with a fixed endpoint and token. ca_pem can vary, so a size test can pass an
// empty PEM to measure the fixed overhead.
std::string record_text(const std::string& ca_pem = "PEM") {
  return write_connection_json({.endpoint = "https://10.1.2.3:4004", .token = kMixedCaseToken, .ca_pem = ca_pem});
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Writes each unit low byte first, then high byte. For example, u'{' (0x007B) becomes the bytes 7B
// 00.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

// Maps each byte to one UTF-16 unit of the same value. The result matches the text only for ASCII
// input.
std::u16string widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

class SavedConnection : public ::testing::Test {
 protected:
  // The lock owns the store; the test keeps a pointer to script it.
  MemoryCredentialStore* memory_ = new MemoryCredentialStore;
  // Members initialise in declaration order, so memory_ exists before lock_ takes it. From then on
  // lock_ owns the store, and the test must never delete memory_.
  ConnectionStoreLock lock_{std::unique_ptr<CredentialStore>(memory_)};

  Result<std::optional<Connection>> load() { return load_saved_connection(lock_); }
  // Collapses a load into its error text, or "(loaded)" on success, so a single EXPECT_EQ can
  // check either outcome against a message.
  std::string load_error() {
    auto loaded = load();
    return loaded ? "(loaded)" : loaded.error();
  }
};

// An empty store is a successful load that holds nullopt, not a failure.
TEST_F(SavedConnection, NothingStoredIsNoneNotAnError) {
  const auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

TEST_F(SavedConnection, StoredRecordReadsBack) {
  const Connection connection{.endpoint = "https://192.168.178.20:4004", .token = kMixedCaseToken,
                              .onboarding_completed = true, .ca_pem = "PEM", .enrolled_device = true};
  {
    // store_connection needs a held lock. The inner block ends that hold before load() runs.
    auto held = lock_.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(store_connection(*held, connection));
  }
  // The stored bytes must equal write_connection_json exactly, with no wrapping around them.
  EXPECT_EQ(memory_->text(), write_connection_json(connection));
  const auto loaded = load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, connection);
}


// Reading the same text twice may reuse the first reading, but every read must give what is
// stored at that moment: another record, the same record in UTF-16LE, a broken one, none.
TEST_F(SavedConnection, EachReadGivesWhatIsStoredNow) {
  const Connection first{.endpoint = "https://10.1.2.3:4004", .token = kMixedCaseToken, .ca_pem = "PEM"};
  Connection other_token = first;
  other_token.token = std::string(64, 'c');
  Connection other_pin = first;
  other_pin.ca_pem = "OTHER PEM";
  const auto stored_as = [&](const Connection& connection) { return bytes_of(write_connection_json(connection)); };
  struct Step {
    std::optional<std::vector<std::uint8_t>> stored;
    std::optional<Connection> read;  // nullopt: see `error`
    const char* error;               // nullptr: nothing stored
  };
  // Each step replaces the stored bytes, then loads. Repeating a record, changing only the token
  // or the PEM, switching to UTF-16LE and returning to the first record all check that no earlier
  // reading leaks into a later one.
  const Step steps[] = {
      {stored_as(first), first, nullptr},
      {stored_as(first), first, nullptr},
      {stored_as(other_token), other_token, nullptr},
      {stored_as(other_pin), other_pin, nullptr},
      {utf16le_bytes(widen(write_connection_json(first))), first, nullptr},
      {bytes_of(R"({"endpoint":"https://8.8.8.8:4004","token":")" + kMixedCaseToken + R"("})"), std::nullopt, kInvalid},
      {bytes_of("{"), std::nullopt, kUnreadable},
      {stored_as(first), first, nullptr},
      {std::nullopt, std::nullopt, nullptr},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    // put(nullopt) empties the store. The last step uses this to expect a successful load of
    // nothing.
    memory_->put(step.stored);
    const auto loaded = load();
    // Failing steps check only the message, then move on to the next step.
    if (step.error != nullptr) {
      EXPECT_EQ(loaded ? "(loaded)" : loaded.error(), step.error) << "step " << i;
      continue;
    }
    ASSERT_TRUE(loaded) << "step " << i << ": " << loaded.error();
    EXPECT_EQ(*loaded, step.read) << "step " << i;
  }
}
TEST_F(SavedConnection, SecretSizeLimitIs2560Bytes) {
  const std::string record = record_text();
  // Trailing spaces pad the record to exactly 2560 bytes; JSON allows them, so it still loads. One
  // more byte makes 2561, which is refused. An empty value is refused too rather than read as
  // "nothing stored".
  const std::string at_limit = record + std::string(2560 - record.size(), ' ');
  memory_->put_text(at_limit);
  EXPECT_TRUE(load().has_value()) << load_error();

  memory_->put_text(at_limit + " ");
  EXPECT_EQ(load_error(), kUnreadable);

  memory_->put(std::vector<std::uint8_t>{});
  EXPECT_EQ(load_error(), kUnreadable);
}

TEST_F(SavedConnection, Utf16LeIsRecognisedByItsFirstTwoBytes) {
  // Every readable case begins with '{' or a JSON whitespace unit, so its first two bytes are an
  // ASCII byte followed by 00.
  const std::u16string record = widen(record_text());
  struct Case {
    std::u16string text;
    bool readable;
  };
  const Case cases[] = {
      {record, true},
      {u" " + record, true},
      {u"\t" + record, true},
      {u"\r" + record, true},
      {u"\n" + record, true},
      // Any other first character is taken as UTF-8, where the zero bytes are NUL characters.
      {u"\u00A0" + record, false},
      {u"x" + record, false},
  };
  for (const auto& c : cases) {
    memory_->put(utf16le_bytes(c.text));
    EXPECT_EQ(load().has_value(), c.readable) << load_error();
  }
}

TEST_F(SavedConnection, Utf16LeDecodesSurrogatePairsAndRefusesBrokenUnits) {
  // U+00C4 and U+1F600 must come back as their UTF-8 bytes. The second is stored as a surrogate
  // pair that has to be joined into one four-byte sequence.
  memory_->put(utf16le_bytes(widen(R"({"endpoint":"https://10.1.2.3:4004","token":")" + kMixedCaseToken +
                             R"(","ca_pem":")") +
                       u"\u00C4\U0001F600\"}"));
  const auto loaded = load();
  ASSERT_TRUE(loaded && *loaded) << load_error();
  EXPECT_EQ((*loaded)->ca_pem, "\xC3\x84\xF0\x9F\x98\x80");

  auto odd = utf16le_bytes(widen(record_text()));
  // One extra byte leaves an odd length, which cannot be split into whole UTF-16 units.
  odd.push_back('\n');
  memory_->put(odd);
  EXPECT_EQ(load_error(), kUnreadable);

  // A high surrogate with no low surrogate after it must make the text unreadable.
  const std::u16string lone_surrogate = widen(R"({"endpoint":"https://10.1.2.3:4004","token":")" +
                                              kMixedCaseToken + R"(","ca_pem":")") +
                                        u"\xD800" + u"\"}";
  memory_->put(utf16le_bytes(lone_surrogate));
  EXPECT_EQ(load_error(), kUnreadable);
}

TEST_F(SavedConnection, UnreadableTextAndInvalidRecordAreToldApart) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const std::string token_member = R"("token":")" + kMixedCaseToken + R"(")";
  const Case cases[] = {
      // Refused by the read itself: no JSON object text.
      {bytes_of("[1,2]"), kUnreadable},
      {bytes_of("42"), kUnreadable},
      {bytes_of(R"("text")"), kUnreadable},
      {bytes_of("{"), kUnreadable},
      {bytes_of("\xEF\xBB\xBF" + record_text()), kUnreadable},
      {bytes_of(record_text() + " x"), kUnreadable},
      {bytes_of("{\"a\":\"\xC3\"}"), kUnreadable},
      {bytes_of(std::string("{\"endpoint\":\"\0\"}", 16)), kUnreadable},
      // An object, but not a valid record.
      {bytes_of(R"({"endpoint":"https://10.1.2.3:4004"})"), kInvalid},
      {bytes_of(R"({"endpoint":"https://10.1.2.3:4004",)" + token_member + "," + token_member + "}"),
       kInvalid},
      {bytes_of(R"({"endpoint":"https://8.8.8.8:4004",)" + token_member + "}"), kInvalid},
      {bytes_of(R"({"endpoint":"http://127.0.0.1:4004",)" + token_member + R"(,"ca_pem":"x"})"),
       kInvalid},
  };
  for (const auto& c : cases) {
    memory_->put(c.bytes);
    // The raw bytes label any failing case.
    EXPECT_EQ(load_error(), c.error) << std::string(c.bytes.begin(), c.bytes.end());
  }
}

TEST_F(SavedConnection, SecretReadFailuresCarryTheirKind) {
  // Takes the lock and reads the raw secret, giving nullopt on success or the error kind
  // otherwise.
  auto kind = [&] {
    auto held = lock_.lock();
    auto secret = read_connection_secret(*held);
    return secret ? std::optional<SecretReadError::Kind>() : secret.error().kind;
  };
  // The sequence runs from an empty store, to "[]", to a read fault, to an open fault. Both faults
  // also surface through load_saved_connection as the single unreadable text.
  EXPECT_EQ(kind(), SecretReadError::Kind::NoEntry);
  memory_->put_text("[]");
  EXPECT_EQ(kind(), SecretReadError::Kind::EncodingInvalid);
  memory_->set_fault(MemoryCredentialStore::Fault::ReadFails);
  EXPECT_EQ(kind(), SecretReadError::Kind::StoreFailed);
  EXPECT_EQ(load_error(), kUnreadable);
  memory_->set_fault(MemoryCredentialStore::Fault::OpenFails);
  EXPECT_EQ(kind(), SecretReadError::Kind::StorageUnavailable);
  EXPECT_EQ(load_error(), kUnreadable);
}

TEST_F(SavedConnection, StoreRefusesJsonAbove2500BytesAndWritesNothing) {
  // The overhead is the record length with an empty PEM. A PEM of 2500 minus that length makes the
  // JSON exactly 2500 bytes.
  const std::size_t overhead = record_text("").size();
  const std::string at_limit(2500 - overhead, 'p');
  auto held = lock_.lock();
  ASSERT_TRUE(held);
  Connection connection{.endpoint = "https://10.1.2.3:4004", .token = kMixedCaseToken, .ca_pem = at_limit};
  ASSERT_EQ(write_connection_json(connection).size(), 2500u);
  EXPECT_TRUE(store_connection(*held, connection));

  // One more byte makes 2501 bytes. The store is refused, writes() stays at 1, and the earlier
  // 2500-byte record is left in place.
  connection.ca_pem.push_back('p');
  const auto refused = store_connection(*held, connection);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Server-Vertrauensdatei zu groß für den System-Zugangsspeicher.");
  EXPECT_EQ(memory_->writes(), 1);
  EXPECT_EQ(memory_->text()->size(), 2500u);
}

// An open fault and a write fault each give their own message. No bytes exist before or after
// either attempt.
TEST_F(SavedConnection, StoreFailuresHaveTheirOwnTexts) {
  auto held = lock_.lock();
  const Connection connection{.endpoint = "https://10.1.2.3:4004", .token = kMixedCaseToken, .ca_pem = "PEM"};
  memory_->set_fault(MemoryCredentialStore::Fault::OpenFails);
  EXPECT_EQ(store_connection(*held, connection).error(), "System-Zugangsspeicher nicht verfügbar.");
  memory_->set_fault(MemoryCredentialStore::Fault::WriteFails);
  EXPECT_EQ(store_connection(*held, connection).error(),
            "Verbindung nicht im System-Zugangsspeicher gespeichert.");
  EXPECT_FALSE(memory_->bytes());
}

TEST_F(SavedConnection, PoisonedLockIsReportedAndNothingIsRead) {
  memory_->put_text(record_text());
  // Once poisoned, the lock makes the load fail with its own message, even though a valid record
  // is stored.
  lock_.poison();
  EXPECT_EQ(load_error(), "Zugangsspeicher gesperrt.");
}

// Adds a session state to the store fixture. start_session places a session through the session
// lock. session_ended is true when that lock can be taken and holds no session.
class Disconnect : public SavedConnection {
 protected:
  session::SessionState session_;

  void start_session() {
    **session_.session().lock() = session::T2medSession{"praxis_1", kMixedCaseToken, std::nullopt};
  }
  bool session_ended() {
    auto guard = session_.session().lock();
    return guard && !**guard;
  }
};

// A successful disconnect erases the stored bytes, clears the session and raises the epoch from 0
// to 1.
TEST_F(Disconnect, ForgetsTheConnectionAndTheSession) {
  memory_->put_text(record_text());
  start_session();
  EXPECT_TRUE(disconnect_connector(session_, lock_));
  EXPECT_FALSE(memory_->bytes());
  EXPECT_TRUE(session_ended());
  EXPECT_EQ(session_.epoch(), 1u);
}

// Each call succeeds even with nothing stored, and each raises the epoch, so two calls leave it at
// 2.
TEST_F(Disconnect, NothingStoredSucceedsEveryTimeAndRaisesTheEpochEachTime) {
  EXPECT_TRUE(disconnect_connector(session_, lock_));
  EXPECT_TRUE(disconnect_connector(session_, lock_));
  EXPECT_EQ(session_.epoch(), 2u);
}

TEST_F(Disconnect, FailuresKeepTheEntry) {
  struct Case {
    MemoryCredentialStore::Fault fault;
    const char* error;
  };
  const Case cases[] = {
      {MemoryCredentialStore::Fault::OpenFails, "System-Zugangsspeicher nicht verfügbar."},
      {MemoryCredentialStore::Fault::EraseFails, "Verbindung konnte nicht vergessen werden."},
  };
  for (const auto& c : cases) {
    // The record is rewritten before each fault, so each case starts from a stored entry whatever
    // the previous case did.
    memory_->put_text(record_text());
    memory_->set_fault(c.fault);
    const auto result = disconnect_connector(session_, lock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(memory_->bytes());
  }
}

// The epoch is already 1 when the poisoned session lock stops the call, and the stored entry is
// untouched.
TEST_F(Disconnect, PoisonedSessionLockStopsBeforeTheStoreButAfterTheEpoch) {
  memory_->put_text(record_text());
  session_.session().poison();
  const auto result = disconnect_connector(session_, lock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "T2med-Sitzung gesperrt.");
  EXPECT_TRUE(memory_->bytes());
  EXPECT_EQ(session_.epoch(), 1u);
}

// The session is cleared before the poisoned store lock is met, so the session ends while the
// entry stays.
TEST_F(Disconnect, PoisonedStoreLockStillEndsTheSession) {
  memory_->put_text(record_text());
  start_session();
  lock_.poison();
  const auto result = disconnect_connector(session_, lock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Zugangsspeicher gesperrt.");
  EXPECT_TRUE(session_ended());
  EXPECT_TRUE(memory_->bytes());
}

}  // namespace
}  // namespace ordalo::connector
