/*
 * Drives import_connector against an in-memory credential store, a session state and a scripted
 * access probe, then compares the page's answer text and the saved connection with what each case
 * expects. Workstation writes the chosen bytes into a temporary folder and hands import_connector
 * a chooser. It then waits on a promise for the one Result<json::Record> callback and renders it
 * as JSON or as the error text. The cases cover file size and encoding, dialog outcomes, a saved
 * endpoint keeping its certificate, where onboarding_completed comes from, the probe's status
 * handling and failing locks or stores. expect_nothing_changed states what a refused import must
 * leave untouched.
 */
#include "connector/connection_import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/memory_credential_store.hpp"
#include "connector/store/saved_connection.hpp"
#include "support/registration_race.hpp"
#include "support/text.hpp"

// The import of a connection file without a server: the dialog and the access probe answer as
// each case tells them, the saved connection lives in memory.
namespace ordalo::connector {
namespace {

// The token written into import files; kPreviousToken also seeds the running session so a case can
// see it end.
const std::string kFileToken(64, 'c');
const std::string kPreviousToken(64, 'D');
const std::string kFileEndpoint = "https://192.168.178.20:4004";
const std::string kPreviousEndpoint = "https://10.1.2.3:4004";
// The UTF-8 byte-order mark, prefixed to files in the encoding cases.
const std::string kBom = "\xEF\xBB\xBF";

// The record every successful import of this file is expected to store: onboarding false because
// that flag is never taken from the file, enrolled_device kept from it.
const Connection kFileConnection{
    .endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = "PEM", .enrolled_device = true};
// The exact answer text a successful import of kFileConnection yields when no completed onboarding
// carries over; compared as a whole string.
const std::string kImported =
    R"({"id":"https://192.168.178.20:4004","name":"Ordalo Praxisserver",)"
    R"("address":"https://192.168.178.20:4004","local":false,"onboardingComplete":false,)"
    R"("requiresTrust":false,"deviceLoginFirst":true,"certificateChanged":false,)"
    R"("certificateFingerprint":null})";

// Error texts compared verbatim with the import's answer, so any change to a message has to be
// made here too.
constexpr const char* kTooLarge = "Verbindungsdatei zu groß.";
constexpr const char* kFileInvalid = "Verbindungsdatei ungültig.";
constexpr const char* kHttpsOnly = "Nur eine geprüfte HTTPS-Verbindung darf importiert werden.";
constexpr const char* kFileUnreadable = "Verbindungsdatei nicht lesbar.";
constexpr const char* kNotApproved = "Server hat die Verbindung nicht freigegeben.";
constexpr const char* kNoAnswer = "Server nicht erreichbar oder Zertifikat nicht vertrauenswürdig.";
constexpr const char* kCertificateChanged =
    "Das Serverzertifikat hat sich geändert. Verbindung gesperrt; bitte durch Ihre IT prüfen "
    "lassen.";

// Files and the store share this serialisation, so stored() can be compared with text_of(expected)
// byte for byte.
std::string text_of(const Connection& connection) { return write_connection_json(connection); }

using testing::padded;

// ASCII text as UTF-16LE bytes.
std::string utf16le(std::string_view ascii) {
  // Each character is followed by a zero byte, so "{" becomes "{\0" and the UTF-8 reader meets NUL
  // bytes; both UTF-16 cases expect kFileInvalid.
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// One workstation: a saved connection in memory, a running T2med session, a folder for
// connection files, and an access probe that records what it was asked and answers as told.
class Workstation {
 public:
  Workstation() {
    // mkdtemp overwrites the X's in place, so pattern then names the created folder.
    char pattern[] = "/tmp/ordalo-import-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    // Starts with a running session, so tests can tell whether the import ended it and whether the
    // epoch moved from 0.
    auto held = session.session().lock();
    **held = session::T2medSession{"praxis", kPreviousToken, std::string(64, '0')};
  }
  // Also removes the FIFO the FIFO test creates in this folder.
  ~Workstation() { std::filesystem::remove_all(folder_); }

  std::filesystem::path file(std::string_view bytes, const std::string& name = "praxis.norvi") {
    const auto path = folder_ / name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned; binary mode keeps BOMs and NUL bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  const std::filesystem::path& folder() const { return folder_; }

  // Writes straight into the memory store, bypassing the lock, to set up what was saved before the
  // import.
  void save(const Connection& connection) { memory->put_text(text_of(connection)); }
  std::optional<std::string> stored() const { return memory->text(); }
  bool session_running() {
    auto held = session.session().lock();
    // A lock that yields no guard counts as no running session.
    return held && (*held)->has_value();
  }

  // The page's answer as text: the JSON value, or the rejection. The dialog picks `choice`.
  std::string import(FileChoice choice) {
    // The chooser answers synchronously with the prepared choice, so the dialog step is over
    // before import_connector returns.
    return import_with(
        [choice = std::move(choice)](FileChosen done) mutable { done(std::move(choice)); });
  }
  std::string import_file(std::string_view bytes) { return import(file(bytes)); }

  std::string import_with(FileChooser chooser) {
    // The promise outlives wait_for below, so the reference captured by the done callback stays
    // valid while the import may call it.
    std::promise<Result<json::Record>> answered;
    auto answer = answered.get_future();
    import_connector(
        std::move(chooser),
        [&answered](Result<json::Record> outcome) { answered.set_value(std::move(outcome)); },
        services());
    return wait_for(answer);
  }

  // Goes through `probe` as it is when the import sends it, so a case may replace it.
  ImportServices services() {
    // Session, store lock and runtime are handed in as members of this station, so checks
    // afterwards look at the same state the import used.
    return ImportServices{
        .probe = [this](const Connection& connection, ProbeDone done) { probe(connection, std::move(done)); },
        .session = session,
        .store = lock,
        .runtime = runtime,
    };
  }

  static std::string wait_for(std::future<Result<json::Record>>& answer) {
    // Only a guard against a hang: every case answers at once.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return "(no answer)";
    try {
      // get() rethrows a future_error, for example for a broken promise, which is reported as
      // "(dropped)" instead of failing the test with an exception.
      const auto outcome = answer.get();
      // Success is rendered with json::write so it can be compared textually with kImported;
      // failure yields the error text itself.
      return outcome ? json::write(*outcome) : outcome.error();
    } catch (const std::future_error&) {
      return "(dropped)";
    }
  }

  // Kept as a raw pointer for direct reads and faults after ownership moves into lock on the next
  // line; it stays valid as long as lock holds the store, and must be declared before lock so it
  // is initialised first.
  MemoryCredentialStore* memory = new MemoryCredentialStore;
  ConnectionStoreLock lock{std::unique_ptr<CredentialStore>(memory)};
  session::SessionState session;
  std::vector<Connection> probed;
  // Default probe answer: status 200, which TheServerMustApproveTheToken shows is accepted.
  ProbeOutcome probe_answer = std::optional<long>(200);
  // Records every connection the import asks about, so tests can check both whether a probe went
  // out and with which endpoint, token and certificate.
  AccessProbe probe = [this](const Connection& connection, ProbeDone done) {
    probed.push_back(connection);
    done(probe_answer);
  };
  // Only used when a case swaps in the real https_access_probe.
  TransferLoop transfers;
  Runtime runtime{1, 2};

 private:
  std::filesystem::path folder_;
};

// A refused import leaves everything as it was and, before the probe, asks no server.
void expect_nothing_changed(Workstation& station, const std::optional<std::string>& stored_before,
                            bool probe_sent) {
  // Store unchanged, epoch still 0 and the session still running; probe_sent separates refusals
  // after the probe (exactly one call) from those before it (none).
  EXPECT_EQ(station.stored(), stored_before);
  EXPECT_EQ(station.session.epoch(), 0u);
  EXPECT_TRUE(station.session_running());
  EXPECT_EQ(station.probed.size(), probe_sent ? 1u : 0u);
}

TEST(ConnectionImport, FileSizeEncodingAndForm) {
  const std::string text = text_of(kFileConnection);
  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;
  };
  // 20,000 bytes is the largest accepted file and one byte more gives kTooLarge. Any number of
  // leading BOMs is skipped, but one after a blank, or UTF-16 in any form, is invalid. Readable
  // JSON whose record fails the rules, or uses plain http even on loopback, gives kHttpsOnly.
  const Case cases[] = {
      {"exactly 20,000 bytes", padded(text, 20000), kImported},
      {"20,001 bytes", padded(text, 20001), kTooLarge},
      {"UTF-8 with a byte-order mark", kBom + text, kImported},
      {"several byte-order marks", kBom + kBom + kBom + text, kImported},
      {"a byte-order mark after a blank", " " + kBom + text, kFileInvalid},
      {"UTF-16LE with a byte-order mark", "\xFF\xFE" + utf16le(text), kFileInvalid},
      {"UTF-16LE without a byte-order mark", utf16le(text), kFileInvalid},
      {"invalid UTF-8 inside a string",
       R"({"endpoint":")" + kFileEndpoint + R"(","token":")" + kFileToken + "\",\"ca_pem\":\"P\xC3(\"}",
       kFileInvalid},
      {"empty", "", kFileInvalid},
      {"no JSON", "endpoint=" + kFileEndpoint, kFileInvalid},
      {"a JSON array", "[" + text + "]", kFileInvalid},
      {"more than blanks behind the value", text + " x", kFileInvalid},
      {"a key given twice", R"({"token":")" + kFileToken + "\"," + text.substr(1), kFileInvalid},
      {"no token", R"({"endpoint":")" + kFileEndpoint + R"(","ca_pem":"PEM"})", kFileInvalid},
      {"onboarding as a string",
       R"({"endpoint":")" + kFileEndpoint + R"(","token":")" + kFileToken +
           R"(","onboarding_completed":"true"})",
       kFileInvalid},
      {"the plain loopback connection",
       text_of({.endpoint = "http://127.0.0.1:4004", .token = kFileToken, .ca_pem = ""}), kHttpsOnly},
      {"scheme in capitals", text_of({.endpoint = "HTTPS://192.168.178.20:4004", .token = kFileToken, .ca_pem = "PEM"}),
       kHttpsOnly},
      {"address outside the practice network",
       text_of({.endpoint = "https://172.32.0.1:4004", .token = kFileToken, .ca_pem = "PEM"}), kHttpsOnly},
      {"token of 63 characters", text_of({.endpoint = kFileEndpoint, .token = kFileToken.substr(1), .ca_pem = "PEM"}),
       kHttpsOnly},
      {"certificate of 16,000 bytes",
       text_of({.endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = std::string(16000, 'A')}), kHttpsOnly},
  };
  // A fresh station per case with nothing saved, so a refusal must leave the store empty and the
  // probe unasked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation station;
    EXPECT_EQ(station.import_file(c.bytes), c.answer);
    if (c.answer == kImported) {
      EXPECT_EQ(station.stored(), text_of(kFileConnection));
    } else {
      expect_nothing_changed(station, std::nullopt, false);
    }
  }
}

TEST(ConnectionImport, DialogAndPathOutcomes) {
  Workstation station;
  // A file that exists under a name that is not UTF-8, so only the name can be at fault.
  const auto not_utf8 = station.file(text_of(kFileConnection), "praxis-\xFF.norvi");
  struct Case {
    const char* name;
    FileChoice choice;
    const char* answer;
  };
  // A cancelled dialog answers JSON null, not an error; a dialog failure, a non-UTF-8 path, a
  // missing file and a folder each give their own text.
  const Case cases[] = {
      {"cancelled", std::nullopt, "null"},
      {"no dialog", fail("no display"), "Dateiauswahl nicht verfügbar."},
      {"path not UTF-8", not_utf8, "Dateipfad ungültig."},
      {"missing file", station.folder() / "fehlt.norvi", kFileUnreadable},
      {"a folder", station.folder(), kFileUnreadable},
  };
  // One station serves all cases, which also checks that no earlier refusal left anything behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(station.import(c.choice), c.answer);
    expect_nothing_changed(station, std::nullopt, false);
  }
}

TEST(ConnectionImport, AnswersOnlyOnceTheUserHasPicked) {
  Workstation station;
  const auto path = station.file(text_of(kFileConnection));
  std::promise<FileChosen> dialog_open;
  auto dialog = dialog_open.get_future();
  std::promise<Result<json::Record>> answered;
  auto answer = answered.get_future();

  // The dialog stays open after import_connector has returned: nothing waits for it.
  import_connector(
      [&dialog_open](FileChosen done) { dialog_open.set_value(std::move(done)); },
      [&answered](Result<json::Record> outcome) { answered.set_value(std::move(outcome)); },
      station.services());
  // A zero wait only checks readiness, proving the dialog was opened during the call and no answer
  // or probe came before the pick.
  ASSERT_EQ(dialog.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(station.probed.empty());

  dialog.get()(path);
  EXPECT_EQ(Workstation::wait_for(answer), kImported);
}

TEST(ConnectionImport, SuccessReplacesTheSavedServerEndsTheSessionAndRaisesTheEpoch) {
  Workstation station;
  // The previous connection names another server and token, so nothing carries over to the new
  // one.
  station.save(
      {.endpoint = kPreviousEndpoint, .token = kPreviousToken, .onboarding_completed = true, .ca_pem = "OTHER PEM"});
  Connection in_file = kFileConnection;
  in_file.onboarding_completed = true;

  EXPECT_EQ(station.import_file(text_of(in_file)), kImported);

  // The file's onboarding true is dropped while its enrolled_device true is kept; the old server's
  // record is gone.
  EXPECT_EQ(station.stored(), text_of(kFileConnection)) << "onboarding false, enrolment kept";
  ASSERT_EQ(station.probed.size(), 1u);
  EXPECT_EQ(station.probed[0], kFileConnection) << "the file's server, token and certificate";
  // The epoch moves from 0 to 1 and the running session ends.
  EXPECT_EQ(station.session.epoch(), 1u);
  EXPECT_FALSE(station.session_running());
}

// The proxy marks the registration complete between the import's look at the saved connection
// and its store (the first read checks the certificate, the second decides the flags).
TEST(ConnectionImport, RegistrationMarkWrittenMeanwhileSurvives) {
  Workstation station;
  const Connection saved{.endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = "PEM", .enrolled_device = true};
  station.save(saved);
  // The saved record equals the file's connection, so the endpoint check passes and onboarding
  // comes from the store; the helper writes the completed mark after the store's first read, and
  // marked reports whether it did.
  auto marked = testing::mark_registered_after_read(*station.memory, station.lock, saved, 1);
  const auto answer = station.import_file(text_of(kFileConnection));
  ASSERT_TRUE(answer.starts_with("{")) << answer;
  ASSERT_TRUE(marked->get());
  const auto stored = read_connection_json(*station.stored());
  ASSERT_TRUE(stored);
  // Only true if the import reads the store again before writing, instead of reusing its first
  // read.
  EXPECT_TRUE(stored->onboarding_completed);
}

// A FIFO named like a connection file would hold the import until some program writes to it;
// it is refused at once. (A writer opens it after 5 s, so that a run that waits still ends.)
TEST(ConnectionImport, AFifoIsRefusedWithoutWaitingForAWriter) {
  Workstation station;
  const auto path = station.folder() / "praxis.norvi";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The predicate is always false, so the wait returns only on timeout or when the jthread's
  // destructor requests a stop; the stop check then keeps the thread from opening after the test.
  std::jthread writer([path](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    if (woken.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; })) return;
    if (stop.stop_requested()) return;
    // With O_NONBLOCK an open for writing with no reader fails at once instead of blocking, so
    // this thread never hangs; if an import were blocked opening for reading, this open releases
    // it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  // kFileUnreadable is expected well before the writer's 5 s, and no probe is sent.
  EXPECT_EQ(station.import(FileChoice(path)), kFileUnreadable);
  EXPECT_TRUE(station.probed.empty());
}

TEST(ConnectionImport, OnboardingOnlyFromTheSavedConnectionOfTheSameEndpointAndToken) {
  struct Case {
    const char* name;
    std::optional<Connection> saved;
    bool onboarding;
  };
  // Onboarding carries over only when the saved record has the file's endpoint and token and was
  // complete; any other saved record, or none, gives false.
  const Case cases[] = {
      {"same endpoint and token, complete", Connection{.endpoint = kFileEndpoint, .token = kFileToken,
                                                       .onboarding_completed = true, .ca_pem = "PEM"},
       true},
      {"same endpoint and token, not complete",
       Connection{.endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = "PEM"}, false},
      {"same endpoint, other token", Connection{.endpoint = kFileEndpoint, .token = kPreviousToken,
                                                .onboarding_completed = true, .ca_pem = "PEM"}, false},
      {"same token, other endpoint", Connection{.endpoint = kPreviousEndpoint, .token = kFileToken,
                                                .onboarding_completed = true, .ca_pem = "PEM"}, false},
      {"nothing saved", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation station;
    if (c.saved) station.save(*c.saved);
    Connection in_file = kFileConnection;
    in_file.onboarding_completed = true;  // never taken from the file

    const auto answer = station.import_file(text_of(in_file));
    ASSERT_TRUE(answer.starts_with("{")) << answer;
    // The answer's onboardingComplete must match the flag written to the store.
    EXPECT_EQ(json::Value::parse(answer)["onboardingComplete"], c.onboarding);
    Connection expected = kFileConnection;
    expected.onboarding_completed = c.onboarding;
    EXPECT_EQ(station.stored(), text_of(expected));
  }
}

TEST(ConnectionImport, OnboardingIsReadAgainAfterTheProbe) {
  Workstation station;
  station.save({.endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = "PEM"});
  // While the probe waits, the request proxy marks the practice's registration as complete.
  station.probe = [&station](const Connection&, ProbeDone done) {
    station.save({.endpoint = kFileEndpoint, .token = kFileToken, .onboarding_completed = true, .ca_pem = "PEM"});
    done(std::optional<long>(200));
  };
  const auto answer = station.import_file(text_of(kFileConnection));
  EXPECT_EQ(json::Value::parse(answer)["onboardingComplete"], true) << answer;
  EXPECT_EQ(station.stored(), text_of({.endpoint = kFileEndpoint, .token = kFileToken, .onboarding_completed = true,
                                       .ca_pem = "PEM", .enrolled_device = true}));
}

TEST(ConnectionImport, TheSavedServerKeepsItsCertificate) {
  struct Case {
    const char* name;
    Connection saved;
    Connection in_file;
    std::string answer;
  };
  // A saved endpoint with a different certificate is refused before the probe and the old record
  // stays. The same certificate with a new token imports, but onboarding is false because the
  // token differs. Another endpoint imports regardless of certificate.
  const Case cases[] = {
      {"saved server, new certificate",
       {.endpoint = kFileEndpoint, .token = kFileToken, .onboarding_completed = true, .ca_pem = "PEM A",
        .enrolled_device = true},
       {.endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = "PEM B", .enrolled_device = true},
       kCertificateChanged},
      {"saved server, same certificate, new token",
       {.endpoint = kFileEndpoint, .token = kPreviousToken, .onboarding_completed = true, .ca_pem = "PEM"},
       kFileConnection,
       kImported},
      {"another server with another certificate",
       {.endpoint = kPreviousEndpoint, .token = kFileToken, .onboarding_completed = true, .ca_pem = "PEM A"},
       kFileConnection,
       kImported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workstation station;
    station.save(c.saved);
    EXPECT_EQ(station.import_file(text_of(c.in_file)), c.answer);
    if (c.answer == kImported) {
      EXPECT_EQ(station.stored(), text_of(c.in_file));
    } else {
      expect_nothing_changed(station, text_of(c.saved), false);
    }
  }
}

TEST(ConnectionImport, TheServerMustApproveTheToken) {
  const Connection saved{.endpoint = kPreviousEndpoint, .token = kPreviousToken, .onboarding_completed = true,
                         .ca_pem = "OTHER PEM", .enrolled_device = true};
  struct Case {
    ProbeOutcome probe;
    std::string answer;
  };
  // Only statuses 200–299 approve, so 300, 302, 401 and 500 give kNotApproved. No status at all
  // gives kNoAnswer, and a failure's own text is passed through unchanged.
  const Case cases[] = {
      {std::optional<long>(401), kNotApproved},
      {std::optional<long>(302), kNotApproved},
      {std::optional<long>(300), kNotApproved},
      {std::optional<long>(500), kNotApproved},
      {std::optional<long>(std::nullopt), kNoAnswer},
      {fail("Sichere Verbindung nicht verfügbar."), "Sichere Verbindung nicht verfügbar."},
      {std::optional<long>(200), kImported},
      {std::optional<long>(299), kImported},
  };
  for (const auto& c : cases) {
    // Adds the status to the trace only when the outcome holds a value and that value holds a
    // status.
    SCOPED_TRACE(c.answer + (c.probe && *c.probe ? " " + std::to_string(**c.probe) : ""));
    Workstation station;
    station.save(saved);
    station.probe_answer = c.probe;
    EXPECT_EQ(station.import_file(text_of(kFileConnection)), c.answer);
    // These refusals come after the probe, so exactly one probe is expected and the saved
    // connection and session stay as they were.
    if (c.answer != kImported) expect_nothing_changed(station, text_of(saved), true);
  }
}

TEST(ConnectionImport, ACertificateThatMakesNoClientIsRefusedBeforeAnythingIsSent) {
  Workstation station;
  // The real probe replaces the recording one; certificate text that is no certificate gets its
  // own refusal text.
  station.probe = https_access_probe(station.transfers);
  EXPECT_EQ(station.import_file(text_of({.endpoint = kFileEndpoint, .token = kFileToken, .ca_pem = "no certificate"})),
            "Serverzertifikat ungültig.");
  expect_nothing_changed(station, std::nullopt, false);
}

TEST(ConnectionImport, LockedOrFailingStores) {
  const Connection saved{.endpoint = kPreviousEndpoint, .token = kPreviousToken, .onboarding_completed = true,
                         .ca_pem = "OTHER PEM"};
  const std::string file = text_of(kFileConnection);
  {
    // With the session lock poisoned the epoch still reaches 1 while the previous connection stays
    // saved.
    SCOPED_TRACE("session lock poisoned: the epoch has moved, nothing is stored");
    Workstation station;
    station.save(saved);
    station.session.session().poison();
    EXPECT_EQ(station.import_file(file), "Sitzung gesperrt.");
    EXPECT_EQ(station.session.epoch(), 1u);
    EXPECT_EQ(station.stored(), text_of(saved));
  }
  {
    // A poisoned store lock refuses before any probe, so nothing changes at all.
    SCOPED_TRACE("store lock poisoned: nothing is asked or changed");
    Workstation station;
    station.save(saved);
    station.lock.poison();
    EXPECT_EQ(station.import_file(file), "Zugangsspeicher gesperrt.");
    expect_nothing_changed(station, text_of(saved), false);
  }
  {
    SCOPED_TRACE("saved connection invalid");
    Workstation station;
    // A saved record with no token is unreadable, and the import refuses rather than overwrite it.
    station.memory->put_text(R"({"endpoint":"https://10.1.2.3:4004"})");
    EXPECT_EQ(station.import_file(file), "Gespeicherte Verbindung ungültig.");
    expect_nothing_changed(station, R"({"endpoint":"https://10.1.2.3:4004"})", false);
  }
  {
    // The session is ended and the epoch raised before the write, so a refused write leaves no
    // session while the old connection stays saved.
    SCOPED_TRACE("store refuses the write: the session stays ended, the old connection saved");
    Workstation station;
    station.save(saved);
    station.memory->set_fault(MemoryCredentialStore::Fault::WriteFails);
    EXPECT_EQ(station.import_file(file), "Verbindung nicht im System-Zugangsspeicher gespeichert.");
    EXPECT_EQ(station.session.epoch(), 1u);
    EXPECT_FALSE(station.session_running());
    EXPECT_EQ(station.stored(), text_of(saved));
  }
}

}  // namespace
}  // namespace ordalo::connector
