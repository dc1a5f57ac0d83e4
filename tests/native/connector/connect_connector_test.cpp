// `connect_connector` with the server replaced by a scripted double: which trust decisions send
// what, what is stored, and what the page gets. Nothing here opens a connection.

#include "connector/connect_connector.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/test_certificate.hpp"
#include "connector/trust/connector_trust.hpp"
#include "support/memory_credential_store.hpp"
#include "connector/store/saved_connection.hpp"
#include "core/crypto.hpp"
#include "support/awaited.hpp"
#include "support/registration_race.hpp"

namespace ordalo::connector {
namespace {

using namespace std::chrono_literals;

// Every test clock starts at this instant. Tests move now_ forward from it to cross the candidate
// and pending-token deadlines, for example kStart + 90s.
const MonotonicInstant kStart{std::chrono::hours(1)};
// This is the token that check_direct hands back and that most saved connections carry. Tests
// compare against it to tell whether the command kept the stored token or replaced it.
const std::string kSavedToken(64, 'b');
// Two LAN addresses: tests save a connection under one and discover the other to model the same
// certificate seen at a new address.
const std::string kFreshEndpoint = "https://10.99.0.2:4004";
const std::string kOtherEndpoint = "https://10.99.0.7:4004";

// The certificate is built once per process through a function-local static, so every test and
// every table row sees the same PEM and DER, and fingerprints stay comparable across cases.
const testing::TestCertificate& certificate_a() {
  static const auto made = testing::make_test_certificate("server A");
  return made;
}
const testing::TestCertificate& certificate_b() {
  static const auto made = testing::make_test_certificate("server B");
  return made;
}

// The fingerprint as the page shows it, computed here with OpenSSL from the DER.
std::string shown_fingerprint(const testing::TestCertificate& certificate) {
  // The 32 SHA-256 bytes become 64 upper-case hex digits, with a space before every byte pair
  // after the first. That gives 16 groups of four digits and 15 spaces, 79 characters in all,
  // which the refusal table then alters by case and spacing.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(certificate.der.data(), certificate.der.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    if (i > 0 && i % 2 == 0) text += ' ';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// Builds a reply whose body counts as fully read, as the JSON checks on the command's side need.
HttpResponse json_reply(long status, std::string body) {
  return HttpResponse{status, std::move(body), BodyState::Complete};
}

std::string path_of(const std::string& url) {
  const auto at = url.find('/', std::string("https://").size());
  return at == std::string::npos ? "" : url.substr(at);
}

// One record per request the double received, together with the PEM its link was built from, so
// tests can check which certificate each request was made under.
struct Sent {
  std::string pinned;  // the certificate the client trusted
  HttpRequest request;
  std::string path;
};

// Members are public: table rows arrange the server through the fixture.
class ConnectCommand : public ::testing::Test {
 public:
  using Answer = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  // Installs the default cooperative server: health passes, enrolment accepts, and the
  // chart-status probe answers 200. Table tests call SetUp() again inside their loops to restore
  // these answers after a row overrides one. It does not clear sent_, the store or the clock.
  void SetUp() override {
    answers_["/health"] = [](const HttpRequest&) {
      return json_reply(200, R"({"service":"norvi-connector","ok":true})");
    };
    // A server that accepts every device and echoes its id.
    answers_["/v1/devices/enroll"] = [](const HttpRequest& request) {
      // Echoing the received deviceId lets the command's match check pass; the "another deviceId"
      // row replaces this answer to make that check fail.
      const auto body = json::parse_strict(*request.json_body);
      return json_reply(200, R"({"accepted":true,"deviceId":")" +
                                 (*body)["deviceId"].get<std::string>() + R"("})");
    };
    answers_["/v1/t2med/chart-status"] = [](const HttpRequest&) {
      // The chart-status probe is judged by its status alone here, so the body is left unread.
      return std::optional(HttpResponse{200, "", BodyState::NotRead});
    };
  }

  // A fresh ConnectServices is built for every connect call. Store, candidates, pending list and
  // session are the fixture's own members, so their state carries over between calls within one
  // test.
  ConnectServices services() {
    return ConnectServices{
        .link = [this](const Connection& connection) -> Result<ServerSend> {
          // A set link_failure_ makes link creation fail before any ServerSend exists, so nothing
          // reaches sent_.
          if (link_failure_) return fail(*link_failure_);
          // The double answers at once, on the calling thread.
          return ServerSend([this, pinned = connection.ca_pem](const HttpRequest& request, ReplyArrived arrived) {
            sent_.push_back(Sent{pinned, request, path_of(request.url)});
            // The reply is delivered synchronously inside the send, so the command's whole
            // exchange finishes before connect() returns.
            arrived(answers_.at(path_of(request.url))(request));
          });
        },
        .check_direct = [this](std::string_view endpoint, DirectChecked done) {
          // The endpoint is recorded so tests can tell which ids went down the direct path instead
          // of the LAN-candidate path.
          direct_checks_.push_back(std::string(endpoint));
          if (direct_failure_) return done(fail(*direct_failure_));
          // Whatever the endpoint, success always yields kSavedToken and certificate A. The
          // direct-endpoint test compares this result against differing saved connections.
          done(Connection{.endpoint = std::string(endpoint), .token = kSavedToken, .ca_pem = certificate_a().pem});
        },
        .store = lock_,
        .candidates = candidates_,
        .pending = pending_,
        .session = session_,
    };
  }

  // A server the discovery commands found just now; answers its candidate id.
  std::string discovered(const std::string& endpoint, const testing::TestCertificate& certificate) {
    // The candidate is stamped with now_, which is the point the 90-second candidate window is
    // measured from. The returned id is what connect() must be given.
    const DiscoveredConnector server{endpoint, std::string(32, 'c'), certificate.pem};
    auto held = candidates_.list().lock();
    remember_lan_candidate(**held, LanCandidate{lan_candidate_id(server), server, now_});
    return lan_candidate_id(server);
  }

  // Turns the callback-style connect_connector into a plain result through testing::awaited. The
  // trust argument becomes trust_confirmed, and replace carries the fingerprint text the user
  // would have typed.
  Result<json::Record> connect(const std::string& id, bool trust = false,
                               std::optional<std::string> replace = std::nullopt) {
    const ConnectArguments arguments{.id = id, .trust_confirmed = trust, .replace_certificate = std::move(replace)};
    return testing::awaited<Result<json::Record>>(
        [&](ConnectDone done) { connect_connector(arguments, services(), std::move(done)); });
  }

  // Writes straight through the store lock, bypassing the command. Fatal assertions here return
  // only from this helper, not from the calling test.
  void save(const Connection& connection) {
    auto held = lock_.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(store_connection(*held, connection));
  }
  // Returns nullopt both when nothing is saved and when loading fails; the load failure is still
  // recorded by the EXPECT.
  std::optional<Connection> saved() {
    auto loaded = load_saved_connection(lock_);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }
  std::vector<std::string> paths_sent() const {
    std::vector<std::string> paths;
    for (const auto& sent : sent_) paths.push_back(sent.path);
    return paths;
  }
  // The deviceId of every enrolment sent, in order.
  std::vector<std::string> device_ids_sent() const {
    std::vector<std::string> ids;
    for (const auto& sent : sent_) {
      if (sent.path == "/v1/devices/enroll") {
        ids.push_back((*json::parse_strict(*sent.request.json_body))["deviceId"].get<std::string>());
      }
    }
    return ids;
  }
  // Puts a session in place so tests can observe whether connecting ended it.
  void start_session() {
    auto held = session_.session().lock();
    **held = session::T2medSession{"group", kSavedToken, std::string(64, 'e')};
  }
  bool session_present() {
    auto held = session_.session().lock();
    return held && (*held)->has_value();
  }

  std::map<std::string, Answer> answers_;
  std::vector<Sent> sent_;
  std::optional<std::string> link_failure_, direct_failure_;
  std::vector<std::string> direct_checks_;
  MonotonicInstant now_ = kStart;
  // The candidate list and the pending list read the fixture clock through these lambdas, so
  // assigning now_ between connects ages entries without waiting.
  LanCandidates candidates_{[this] { return now_; }};
  PendingDeviceConnections pending_{[this] { return now_; }};
  session::SessionState session_;
  // memory_ is declared before lock_, so it is initialised first and then handed to lock_'s
  // unique_ptr, which owns it. The raw pointer stays usable only as long as lock_ lives, and it
  // lets the registration-race helper reach the store beneath the lock.
  MemoryCredentialStore* memory_ = new MemoryCredentialStore;
  ConnectionStoreLock lock_{std::unique_ptr<CredentialStore>(memory_)};
};

// A new server with confirmed trust goes through health and then enrolment, both under certificate
// A. The command stores a fresh 64-hex token, marked enrolled but not onboarded, ends the session
// by raising the epoch, and leaves no pending entry behind.
TEST_F(ConnectCommand, FirstTrustEnrolsStoresEndsSessionAndAnswersTheEndpoint) {
  const auto id = discovered(kFreshEndpoint, certificate_a());
  start_session();
  const auto epoch = session_.epoch();

  auto answer = connect(id, true);
  ASSERT_TRUE(answer) << answer.error();
  // For a LAN server, id and address are both the endpoint, local is false, and deviceLoginFirst
  // is true after enrolment.
  EXPECT_EQ(json::write(*answer),
            R"({"id":"https://10.99.0.2:4004","name":"Ordalo Praxisserver","address":"https://10.99.0.2:4004","local":false,)"
            R"("onboardingComplete":false,"requiresTrust":false,"deviceLoginFirst":true,"certificateChanged":false,"certificateFingerprint":null})");

  ASSERT_EQ(paths_sent(), (std::vector<std::string>{"/health", "/v1/devices/enroll"}));
  // Health is given 5 seconds and enrolment 8.
  EXPECT_EQ(sent_[0].request.time_limit, 5s);
  EXPECT_EQ(sent_[1].request.time_limit, 8s);
  for (const auto& sent : sent_) EXPECT_EQ(sent.pinned, certificate_a().pem);

  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->endpoint, kFreshEndpoint);
  EXPECT_EQ(stored->ca_pem, certificate_a().pem);
  EXPECT_FALSE(stored->onboarding_completed);
  EXPECT_TRUE(stored->enrolled_device);
  ASSERT_EQ(stored->token.size(), 64u);
  EXPECT_EQ(stored->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The enrolment body: exactly deviceId (the hash's first half) and token, in that order.
  EXPECT_EQ(*sent_[1].request.json_body, R"({"deviceId":")" + crypto::sha256_hex(stored->token).substr(0, 32) +
                                             R"(","token":")" + stored->token + R"("})");

  EXPECT_EQ(session_.epoch(), epoch + 1);
  EXPECT_FALSE(session_present());
  // Success consumes the pending token, so the pending list is empty afterwards.
  auto pending = pending_.entries().lock();
  EXPECT_TRUE((*pending)->empty());
}

TEST_F(ConnectCommand, CandidateCountsUntilNinetyWholeSeconds) {
  const auto id = discovered(kFreshEndpoint, certificate_a());
  // At exactly 90 s after discovery the candidate is refused, while 89.9 s still succeeds. The
  // window is therefore strictly below 90 whole seconds, and the refused attempt did not remove
  // the candidate.
  now_ = kStart + 90s;
  EXPECT_EQ(connect(id, true).error(), "Serversuche abgelaufen. Bitte erneut suchen.");
  now_ = kStart + 89'900ms;
  EXPECT_TRUE(connect(id, true));
  // An id that was never discovered gets the same expiry text as a stale one.
  EXPECT_EQ(connect("lan:unknown", true).error(), "Serversuche abgelaufen. Bitte erneut suchen.");
}

TEST_F(ConnectCommand, RefusalsBeforeAnyRequest) {
  // Elsewhere with another certificate: a new server. At the saved address: a changed one.
  const auto fresh = discovered(kFreshEndpoint, certificate_b());
  const auto changed = discovered(kOtherEndpoint, certificate_b());
  save(Connection{.endpoint = kOtherEndpoint, .token = kSavedToken, .onboarding_completed = true,
                  .ca_pem = certificate_a().pem, .enrolled_device = true});
  // From the exact fingerprint the test derives a lower-case copy and a copy without spaces. Both
  // must be refused, which shows the replacement fingerprint is compared exactly as shown.
  const auto exact = shown_fingerprint(certificate_b());
  std::string lower = exact;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string ungrouped = exact;
  std::erase(ungrouped, ' ');

  struct Case {
    const char* name;
    std::string id;
    bool trust;
    std::optional<std::string> replace;
    std::string_view text;
  };
  // Two refusals apply. A new server needs trust_confirmed, and a fingerprint alone is not enough.
  // A changed certificate needs both trust and the exact new fingerprint, and the old
  // certificate's fingerprint never counts.
  const Case cases[] = {
      {"new server, no confirmation", fresh, false, std::nullopt, kTrustNotConfirmed},
      {"new server, fingerprint alone", fresh, false, exact, kTrustNotConfirmed},
      {"changed certificate, nothing sent", changed, true, std::nullopt, kCertificateChangedRefusal},
      {"changed certificate, lower case", changed, true, lower, kCertificateChangedRefusal},
      {"changed certificate, without spaces", changed, true, ungrouped, kCertificateChangedRefusal},
      {"changed certificate, old fingerprint", changed, true, shown_fingerprint(certificate_a()),
       kCertificateChangedRefusal},
      {"changed certificate, not confirmed", changed, false, exact, kCertificateChangedRefusal},
  };
  for (const auto& c : cases) {
    auto answer = connect(c.id, c.trust, c.replace);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.text) << c.name;
  }
  // Every refusal happens before any request, so nothing is sent, the saved token is untouched and
  // the epoch stays at 0.
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(saved()->token, kSavedToken);
  EXPECT_EQ(session_.epoch(), 0u);
}

// At the saved address with certificate B, trust plus B's exact fingerprint replaces the
// certificate. The command enrols a new token and resets onboarding to false, even though the old
// connection was onboarded.
TEST_F(ConnectCommand, ChangedCertificateWithExactFingerprintEnrolsANewToken) {
  const auto id = discovered(kFreshEndpoint, certificate_b());
  save(Connection{.endpoint = kFreshEndpoint, .token = kSavedToken, .onboarding_completed = true,
                  .ca_pem = certificate_a().pem, .enrolled_device = true});
  auto answer = connect(id, true, shown_fingerprint(certificate_b()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(paths_sent(), (std::vector<std::string>{"/health", "/v1/devices/enroll"}));
  const auto stored = saved();
  EXPECT_NE(stored->token, kSavedToken);
  EXPECT_EQ(stored->ca_pem, certificate_b().pem);
  EXPECT_FALSE(stored->onboarding_completed);
}

TEST_F(ConnectCommand, SavedServerWithSavedCertificateReusesItsToken) {
  struct Case {
    bool enrolled;
    std::vector<std::string> paths;
  };
  // An enrolled saved device enrols again under its saved token, while a device that was not
  // enrolled only gets the health check.
  const Case cases[] = {{true, {"/health", "/v1/devices/enroll"}}, {false, {"/health"}}};
  for (const auto& c : cases) {
    // sent_ is cleared per row and the candidate is discovered again, because the pending and
    // candidate state from the previous row remains in place.
    sent_.clear();
    const auto id = discovered(kFreshEndpoint, certificate_a());
    save(Connection{.endpoint = kFreshEndpoint, .token = kSavedToken, .onboarding_completed = true,
                    .ca_pem = certificate_a().pem, .enrolled_device = c.enrolled});
    auto answer = connect(id);  // no confirmation needed
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(paths_sent(), c.paths);
    // A matching saved certificate needs no confirmation, and the saved connection is left exactly
    // as it was, onboarding flag included.
    EXPECT_EQ(saved(), (Connection{.endpoint = kFreshEndpoint, .token = kSavedToken, .onboarding_completed = true,
                                   .ca_pem = certificate_a().pem, .enrolled_device = c.enrolled}));
    EXPECT_EQ((*answer)["onboardingComplete"], true);
    EXPECT_EQ((*answer)["deviceLoginFirst"], c.enrolled);
    if (c.enrolled) {
      // The deviceId sent is the first 32 hex digits of the saved token's SHA-256 hex, so the
      // server sees the same device as before.
      EXPECT_EQ(device_ids_sent(), (std::vector{crypto::sha256_hex(kSavedToken).substr(0, 32)}));
    }
  }
}

TEST_F(ConnectCommand, ServerAnswersThatRefuse) {
  struct Case {
    const char* name;
    std::string path;
    Answer answer;
    std::string_view text;
  };
  // Builds an Answer that repeats a fixed status and body, capturing both by copy so the row
  // outlives the lambda call.
  const auto reply = [](long status, std::string body) {
    return [status, body](const HttpRequest&) { return std::optional(json_reply(status, body)); };
  };
  // An empty optional stands for no reply at all, as with a timeout or a dropped connection.
  const auto silent = [](const HttpRequest&) { return std::optional<HttpResponse>(); };
  const Case cases[] = {
      {"health unanswered", "/health", silent, "Serverzertifikat oder Erreichbarkeit konnte nicht bestätigt werden."},
      {"health 503", "/health", reply(503, R"({"service":"norvi-connector","ok":true})"), "Kein erreichbarer Ordalo-Server."},
      {"health ok as text", "/health", reply(200, R"({"service":"norvi-connector","ok":"true"})"), "Kein Ordalo-Server."},
      {"health other service", "/health", reply(200, R"({"service":"norvi","ok":true})"), "Kein Ordalo-Server."},
      {"health not JSON", "/health", reply(200, "<html>"), "Serverantwort ungültig."},
      {"enrolment unanswered", "/v1/devices/enroll", silent, kDeviceNotConfirmedRetry},
      {"enrolment 403", "/v1/devices/enroll", reply(403, "{}"),
       "Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen."},
      {"accepted without deviceId", "/v1/devices/enroll", reply(200, R"({"accepted":true})"), "Geräteverbindung nicht bestätigt."},
      {"another deviceId", "/v1/devices/enroll", reply(200, R"({"accepted":true,"deviceId":"00000000000000000000000000000000"})"),
       "Geräteverbindung nicht bestätigt."},
      {"accepted as text", "/v1/devices/enroll", reply(200, R"({"accepted":"true"})"), "Geräteverbindung nicht bestätigt."},
  };
  // The candidate is discovered once and reused for every row. The clock never moves, so the
  // candidate stays inside its 90-second window throughout.
  const auto id = discovered(kFreshEndpoint, certificate_a());
  for (const auto& c : cases) {
    // Restores the default answers before each row overrides one path. Rows that fail at health
    // never reach enrolment.
    SetUp();
    answers_[c.path] = c.answer;
    auto answer = connect(id, true);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.text) << c.name;
  }
  EXPECT_FALSE(saved());
  EXPECT_EQ(session_.epoch(), 0u);
  // Every failed attempt offered the same device token.
  const auto ids = device_ids_sent();
  ASSERT_FALSE(ids.empty());
  // Every enrolment attempt across the failing rows carried the same deviceId, so the pending
  // token survived each failure.
  EXPECT_EQ(std::ranges::count(ids, ids.front()), static_cast<long>(ids.size()));
}

TEST_F(ConnectCommand, PendingTokenLivesThreeHundredSecondsAndCapsAtThirtyTwo) {
  // Every enrolment is refused with 403, so each attempt leaves a pending token behind instead of
  // storing one.
  answers_["/v1/devices/enroll"] = [](const HttpRequest&) { return json_reply(403, "{}"); };
  const auto first = discovered(kFreshEndpoint, certificate_a());
  ASSERT_FALSE(connect(first, true));
  now_ = kStart + 60s;
  const auto again = discovered(kFreshEndpoint, certificate_a());
  ASSERT_FALSE(connect(again, true));
  now_ = kStart + 300s;
  const auto later = discovered(kFreshEndpoint, certificate_a());
  ASSERT_FALSE(connect(later, true));
  auto ids = device_ids_sent();
  ASSERT_EQ(ids.size(), 3u);
  // At +60 s the pending token is reused, while at +300 s a new one is made, so a pending token
  // lives for less than 300 seconds.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);

  // 31 more distinct candidates fill the list; a 33rd is refused, a retry of one is not.
  std::vector<std::string> candidates = {later};
  // Hosts 10 to 40 give 31 new endpoints; with later that makes 32 pending entries, each still
  // refused by the server with 403.
  for (int host = 10; host < 41; ++host) {
    candidates.push_back(discovered("https://10.99.0." + std::to_string(host) + ":4004", certificate_a()));
    ASSERT_FALSE(connect(candidates.back(), true));
  }
  const auto one_more = discovered("https://10.99.1.1:4004", certificate_a());
  // A 33rd distinct server is refused locally with the "too many" text. The retry of candidates[5]
  // still reaches the server and gets the 403 text, so existing entries are not blocked by the
  // cap.
  EXPECT_EQ(connect(one_more, true).error(), "Zu viele offene Geräteverbindungen. Bitte kurz warten.");
  EXPECT_EQ(connect(candidates[5], true).error(),
            "Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen.");
}

// The saved certificate is now seen at another address. The command probes with the saved token
// instead of enrolling, then moves the saved connection to the new endpoint with every other field
// kept, ends the session, and gives the practice-switch permit back afterwards.
TEST_F(ConnectCommand, MovedServerIsProbedWithSavedTokenAndCommittedUnderThePermit) {
  const Connection before{.endpoint = kOtherEndpoint, .token = kSavedToken, .onboarding_completed = true,
                          .ca_pem = certificate_a().pem, .enrolled_device = true};
  save(before);
  start_session();
  const auto id = discovered(kFreshEndpoint, certificate_a());
  auto answer = connect(id);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(paths_sent(), (std::vector<std::string>{"/health", "/v1/t2med/chart-status"}));
  const auto& probe = sent_[1].request;
  // The probe sends an empty groupId and a null sessionId, with a 5-second limit and a single
  // header carrying the saved token as a Bearer credential.
  EXPECT_EQ(*probe.json_body, R"({"groupId":"","sessionId":null})");
  EXPECT_EQ(probe.time_limit, 5s);
  ASSERT_EQ(probe.headers.size(), 1u);
  EXPECT_EQ(probe.headers[0].value, "Bearer " + kSavedToken);
  EXPECT_EQ(saved(), (Connection{.endpoint = kFreshEndpoint, .token = kSavedToken, .onboarding_completed = true,
                                 .ca_pem = certificate_a().pem, .enrolled_device = true}));
  EXPECT_EQ((*answer)["id"], kFreshEndpoint);
  EXPECT_EQ((*answer)["onboardingComplete"], true);
  EXPECT_EQ(session_.epoch(), 1u);
  EXPECT_FALSE(session_present());
  EXPECT_TRUE(session_.practice_switch_lock().available());
}

TEST_F(ConnectCommand, MovedServerCommitRefusals) {
  const Connection before{.endpoint = kOtherEndpoint, .token = kSavedToken, .onboarding_completed = true,
                          .ca_pem = certificate_a().pem, .enrolled_device = true};
  const auto id = discovered(kFreshEndpoint, certificate_a());
  struct Case {
    const char* name;
    std::function<void(ConnectCommand&)> arrange;
    std::string_view text;
  };
  // The three rows stop the move at three points: the permit is already held, the probe is
  // refused, or the store changes while the probe runs.
  const Case cases[] = {
      {"a chart login holds the permit", [](ConnectCommand&) {}, kPracticeSwitchBusy},
      {"probe refused",
       [](ConnectCommand& t) {
         t.answers_["/v1/t2med/chart-status"] = [](const HttpRequest&) { return json_reply(401, "{}"); };
       },
       "Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen."},
      {"saved connection replaced meanwhile",
       [](ConnectCommand& t) {
         // During the probe this answer saves a different token at the old address, as a
         // concurrent writer would. The command must notice that the store no longer matches what
         // it read, and must not overwrite it.
         t.answers_["/v1/t2med/chart-status"] = [&t](const HttpRequest&) {
           t.save(Connection{.endpoint = kOtherEndpoint, .token = std::string(64, 'd'), .onboarding_completed = true,
                             .ca_pem = certificate_a().pem, .enrolled_device = true});
           return std::optional(HttpResponse{200, "", BodyState::NotRead});
         };
       },
       kDeviceNotConfirmedRetry},
  };
  for (const auto& c : cases) {
    SetUp();
    save(before);
    c.arrange(*this);
    // For the busy row, the permit is taken before connecting, as a chart login would take it.
    // chart_login leaves scope at the end of each iteration, and the check after the loop expects
    // the lock to be free again.
    std::optional<SinglePermit::Permit> chart_login;
    if (c.text == kPracticeSwitchBusy) chart_login = session_.practice_switch_lock().try_acquire();
    auto answer = connect(id);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.text) << c.name;
    // No row may move the saved endpoint, raise the epoch or enrol, because a moved server is only
    // confirmed through the probe.
    EXPECT_NE(saved()->endpoint, kFreshEndpoint) << c.name;
    EXPECT_EQ(session_.epoch(), 0u) << c.name;
    EXPECT_EQ(device_ids_sent().size(), 0u) << c.name;
  }
  EXPECT_TRUE(session_.practice_switch_lock().available());
}

TEST_F(ConnectCommand, PoisonedLocksAnswerTheirTexts) {
  const auto id = discovered(kFreshEndpoint, certificate_a());
  // A poisoned candidate list turns into the command's own error text instead of an exception.
  candidates_.list().poison();
  EXPECT_EQ(connect(id, true).error(), "Serversuche gesperrt.");
}

TEST_F(ConnectCommand, PoisonedPendingListRefusesBeforeAnyRequest) {
  const auto id = discovered(kFreshEndpoint, certificate_a());
  // A poisoned pending list is detected before the link is used, so sent_ stays empty.
  pending_.entries().poison();
  EXPECT_EQ(connect(id, true).error(), "Geräteverbindung gesperrt.");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ConnectCommand, PoisonedSessionAfterStoreKeepsTheConnection) {
  const auto id = discovered(kFreshEndpoint, certificate_a());
  // The session lock fails only after the connection is stored and the epoch is raised. The error
  // is returned, but the stored server and the new epoch remain.
  session_.session().poison();
  EXPECT_EQ(connect(id, true).error(), "T2med-Sitzung gesperrt.");
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->endpoint, kFreshEndpoint);
  EXPECT_EQ(session_.epoch(), 1u);
}

TEST_F(ConnectCommand, OversizedCertificateAndClientFailureStopBeforeSending) {
  // The PEM is 2400 characters with empty DER, and it is refused by size before any link is made.
  const testing::TestCertificate huge{std::string(2400, 'x'), {}};
  EXPECT_EQ(connect(discovered(kFreshEndpoint, huge), true).error(),
            "Serverzertifikat zu groß für den Windows-Zugangsspeicher.");
  // A link error is passed to the page unchanged. Neither refusal sends a request.
  link_failure_ = "Serverzertifikat ungültig.";
  EXPECT_EQ(connect(discovered(kOtherEndpoint, certificate_a()), true).error(), "Serverzertifikat ungültig.");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ConnectCommand, DirectEndpointKeepsSavedFlagsForTheSameServer) {
  struct Case {
    const char* name;
    Connection saved;
    bool onboarding, enrolled;
  };
  // Saved flags carry over only when both the endpoint and the token match what the direct check
  // returned. Another token or another endpoint resets both flags to false, while the stored token
  // becomes the checked one either way.
  const Case cases[] = {
      {"same endpoint and token", {.endpoint = "https://127.0.0.1:4004", .token = kSavedToken,
                                   .onboarding_completed = true, .ca_pem = certificate_a().pem,
                                   .enrolled_device = true}, true, true},
      {"other token", {.endpoint = "https://127.0.0.1:4004", .token = std::string(64, 'f'),
                       .onboarding_completed = true, .ca_pem = certificate_a().pem,
                       .enrolled_device = true}, false, false},
      {"other endpoint", {.endpoint = kFreshEndpoint, .token = kSavedToken, .onboarding_completed = true,
                          .ca_pem = certificate_a().pem, .enrolled_device = true}, false, false},
  };
  for (const auto& c : cases) {
    save(c.saved);
    start_session();
    const auto epoch = session_.epoch();
    // An id that is a URL takes the direct path, where the replacement fingerprint "ignored" has
    // no effect. No request goes through the link in any row.
    auto answer = connect("https://127.0.0.1:4004", true, "ignored");
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(json::write(*answer),
              std::string(R"({"id":"https://127.0.0.1:4004","name":"Gespeicherter lokaler Ordalo-Server","address":"https://127.0.0.1:4004","local":true,"onboardingComplete":)") +
                  (c.onboarding ? "true" : "false") +
                  R"(,"requiresTrust":false,"deviceLoginFirst":false,"certificateChanged":false,"certificateFingerprint":null})")
        << c.name;
    const auto stored = saved();
    EXPECT_EQ(stored->token, kSavedToken) << c.name;
    EXPECT_EQ(stored->onboarding_completed, c.onboarding) << c.name;
    EXPECT_EQ(stored->enrolled_device, c.enrolled) << c.name;
    EXPECT_EQ(session_.epoch(), epoch + 1) << c.name;
    EXPECT_FALSE(session_present()) << c.name;
  }
  EXPECT_TRUE(sent_.empty());
}

// The proxy marks the registration complete while the command is at work; the command stores
// the same server again and must keep that mark.
TEST_F(ConnectCommand, RegistrationMarkWrittenMeanwhileSurvives) {
  struct Case {
    const char* name;
    Connection saved;
    bool lan;
  };
  const Case cases[] = {
      {"this PC's server", {.endpoint = "https://127.0.0.1:4004", .token = kSavedToken,
                            .ca_pem = certificate_a().pem}, false},
      {"saved LAN server", {.endpoint = kFreshEndpoint, .token = kSavedToken, .ca_pem = certificate_a().pem}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.saved);
    const std::string id = c.lan ? discovered(kFreshEndpoint, certificate_a()) : c.saved.endpoint;
    // The helper writes the onboarding mark into the memory store after the command has read the
    // saved connection. The command's later store must then keep that mark instead of its stale
    // copy.
    auto marked = testing::mark_registered_after_read(*memory_, lock_, c.saved);
    auto answer = connect(id);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(marked->get());
    EXPECT_TRUE(saved()->onboarding_completed);
  }
}

TEST_F(ConnectCommand, DirectCheckFailureChangesNothing) {
  // A failed direct check leaves everything as it was: the epoch stays at 0, the session stays in
  // place, and nothing is saved.
  direct_failure_ = "Server nicht erreichbar.";
  start_session();
  EXPECT_EQ(connect("https://127.0.0.1:4004").error(), "Server nicht erreichbar.");
  EXPECT_EQ(session_.epoch(), 0u);
  EXPECT_TRUE(session_present());
  EXPECT_FALSE(saved());
  // "lan" alone is no LAN id: the direct check gets it.
  EXPECT_FALSE(connect("lan"));
  EXPECT_EQ(direct_checks_.back(), "lan");
}

}  // namespace
}  // namespace ordalo::connector
