/*
 * Tests connector_request, proxy_connector_request and page_connector_request against a credential
 * store held in memory, a session state, and a recording transport that keeps each outgoing
 * exchange until the test answers it. Each test builds a ProxyWorld (or an SmsWorld with a
 * scripted GDT gate), makes a call, inspects the recorded HttpRequest (URL, method, body, headers,
 * time limit, body-read predicate), then answers the exchange and checks what reached the answer
 * slot. The services run completions inline, so answer() fills the slot before it returns and
 * assertions can follow at once. Several tests change the store, session or gate between sending
 * and answering, to show what the proxy checks again when the reply arrives.
 */
#include "connector/proxy/request_proxy.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "connector/proxy/error_values.hpp"
#include "support/json_text.hpp"
#include "support/memory_credential_store.hpp"
#include "support/no_gdt_import.hpp"
#include "connector/store/saved_connection.hpp"

namespace ordalo::connector {
namespace {

// Both tokens are 64 characters but differ, so a session signed in with kOtherToken can be told
// apart from one that belongs to the saved connection.
const std::string kToken(64, 'c');
const std::string kOtherToken(64, 'd');
const std::string kSessionId(64, 'e');
// Expected request URLs are this endpoint followed by the path, e.g. kEndpoint +
// "/v1/t2med/tutorial".
const char* const kEndpoint = "https://10.1.2.3:4004";
// Every ProxyWorld stores this connection on construction, so each test starts with a usable saved
// server.
const Connection kSaved{.endpoint = kEndpoint, .token = kToken, .ca_pem = "PEM"};

// Records every exchange the proxy starts and answers it when the test says so.
class RecordingTransport final : public ConnectorTransport {
 public:
  // One started exchange: a copy of the request, the completion the proxy is waiting on, and the
  // caller's stop token.
  struct Exchange {
    HttpRequest request;
    HttpCompletion done;
    std::stop_token abandon;
  };

  // Ignores the connection and hands out a client that records into this transport, so any saved
  // endpoint and certificate text are accepted here.
  Result<std::unique_ptr<Client>> client_for(const Connection&) override {
    return std::make_unique<RecordingClient>(*this);
  }

  std::size_t count() const { return exchanges_.size(); }
  // at() throws on an index past the recorded exchanges, so a test that expected a send that never
  // happened fails loudly instead of reading past the end.
  const HttpRequest& request(std::size_t at = 0) const { return exchanges_.at(at).request; }

  void answer(std::size_t at, Result<HttpResponse> outcome) {
    // The completion is moved out, which leaves the stored one empty; a second answer to the same
    // index then fails the assertion below instead of completing twice.
    auto done = std::move(exchanges_.at(at).done);
    ASSERT_TRUE(done) << "exchange " << at << " was answered or dropped before";
    done(std::move(outcome));
  }

  // What the transfer loop does with an exchange whose caller gave up: it drops it unanswered.
  void drop_abandoned() {
    for (auto& exchange : exchanges_) {
      // Resetting the completion destroys it without calling it, which releases whatever it
      // captured; PermitComesBackOnEveryEnd relies on this to see the permit return.
      if (exchange.abandon.stop_requested()) exchange.done = nullptr;
    }
  }

  // Returns the value of the first header whose name matches exactly, compared case-sensitively,
  // or nullopt when the request has none.
  std::optional<std::string> header(std::size_t at, std::string_view name) const {
    for (const auto& header : request(at).headers) {
      if (header.name == name) return header.value;
    }
    return std::nullopt;
  }

 private:
  // Holds only a reference to its owner, so it must not outlive the RecordingTransport that
  // created it.
  class RecordingClient final : public Client {
   public:
    explicit RecordingClient(RecordingTransport& owner) : owner_(owner) {}
    void send(const HttpRequest& request, HttpCompletion done, std::stop_token abandon) override {
      owner_.exchanges_.push_back({request, std::move(done), std::move(abandon)});
    }

   private:
    RecordingTransport& owner_;
  };

  // A deque keeps references to earlier exchanges valid while later ones are pushed, so a
  // reference from request() survives further sends.
  std::deque<Exchange> exchanges_;
};

// Status, body text and body state as the proxy sees them; the body counts as fully received
// unless a test says otherwise.
HttpResponse reply(long status, std::string body, BodyState state = BodyState::Complete) {
  return HttpResponse{status, std::move(body), state};
}

// Renders an answer for comparison: a success as compact JSON through json::write, a failure as
// its error text, and an unanswered slot as "(no answer)" so a missing completion shows up in the
// failure message.
std::string answer_text(const std::optional<Result<json::Record>>& answer) {
  if (!answer) return "(no answer)";
  return *answer ? json::write(**answer) : answer->error();
}
// The page variant already holds the server's text, so a success is compared as it came.
std::string answer_text(const std::optional<Result<std::string>>& answer) {
  if (!answer) return "(no answer)";
  return *answer ? **answer : answer->error();
}

// Data as the bridge reads the page's call.
using testing::parse_json;

// One proxy world: a credential store in memory holding kSaved, a T2med session state, a
// recording transport, and answers handled at once on the thread that delivers them.
struct ProxyWorld {
  ProxyWorld() { save(kSaved); }

  // Built fresh on each call, so a test that repoints gate_ or transport_, or changes scale_,
  // affects the next request. The executor runs its work at once, so completions run inside
  // RecordingTransport::answer on the test thread.
  ProxyServices services() {
    return ProxyServices{session_, lock_, *gate_, *transport_, scale_,
                         [](std::move_only_function<void()> work) { work(); }};
  }

  // Writes the connection as JSON text through the store, exactly as a saved connection would be
  // read back.
  void save(const Connection& connection) { memory_->put_text(write_connection_json(connection)); }
  std::optional<Connection> stored() {
    auto text = memory_->text();
    // Absent text and text that does not parse as a connection both yield nullopt, so tests can
    // compare with an optional Connection.
    if (!text) return std::nullopt;
    auto connection = read_connection_json(*text);
    return connection ? std::optional(*connection) : std::nullopt;
  }
  // The defaults match kSaved's token and carry a session id, giving a session the proxy accepts
  // for the saved connection under group "praxis_1".
  void sign_in(std::string token = kToken, std::optional<std::string> id = kSessionId) {
    **session_.session().lock() = session::T2medSession{"praxis_1", std::move(token), std::move(id)};
  }
  // Lets the test know whether the store was read since.
  bool* watch_store_reads() {
    // The flag is shared with the store hook and also kept in store_reads_, so the raw pointer
    // returned below stays valid for the world's lifetime; it only notices the next read.
    auto read = std::make_shared<bool>(false);
    memory_->after_next_read([read](MemoryCredentialStore&) { *read = true; });
    store_reads_.push_back(read);
    return read.get();
  }

  // The answer slot of one call; it stays empty until the proxy answers.
  std::optional<Result<json::Record>>& command(std::string path, std::optional<json::Record> data = {}) {
    // answers_ is a deque, so this slot keeps its address as later calls add slots; the completion
    // captures it by reference, so the world must outlive any answer.
    auto& slot = answers_.emplace_back();
    connector_request(std::move(path), std::move(data),
                      [&slot](Result<json::Record> answer) { slot = std::move(answer); }, services());
    return slot;
  }
  std::optional<Result<json::Record>>& proxy(std::string path, std::optional<json::Record> data = {},
                                            std::stop_token abandon = {}) {
    // Same as command but through proxy_connector_request, which takes a stop token; the default
    // token never requests a stop.
    auto& slot = answers_.emplace_back();
    proxy_connector_request(std::move(path), std::move(data),
                            [&slot](Result<json::Record> answer) { slot = std::move(answer); },
                            abandon, services());
    return slot;
  }
  // The page's form of the command: the server's text as it came.
  std::optional<Result<std::string>>& page_command(std::string path, std::optional<json::Record> data = {}) {
    // Page answers carry raw text and live in their own deque, with the same address guarantee as
    // answers_.
    auto& slot = page_answers_.emplace_back();
    page_connector_request(std::move(path), std::move(data),
                           [&slot](Result<std::string> answer) { slot = std::move(answer); }, services());
    return slot;
  }
  std::string command_text(std::string path, std::optional<json::Record> data = {}) {
    return answer_text(command(std::move(path), std::move(data)));
  }

  // True while nobody holds the practice-switch permit that wallet writes take for the length of
  // their exchange.
  bool permit_free() { return session_.practice_switch_lock().available(); }

  // The store is created here and owned by lock_ through the unique_ptr; memory_ is declared first
  // so it is set before lock_ takes it, and it stays a valid handle for as long as the world
  // exists.
  MemoryCredentialStore* memory_ = new MemoryCredentialStore;
  ConnectionStoreLock lock_{std::unique_ptr<CredentialStore>(memory_)};
  session::SessionState session_;
  RecordingTransport recorder_;
  // Requests go to the recorder unless a test points this at https_, whose client checks the
  // certificate text.
  ConnectorTransport* transport_ = &recorder_;
  testing::NoGdtImport no_gdt_import_;
  // By default the gate belongs to a practice with no GDT import; SmsWorld points this at its
  // scripted gate.
  session::GdtGate* gate_ = &no_gdt_import_;
  TransferLoop transfers_;
  // Declared after transfers_ so the loop it is built on already exists.
  HttpsTransport https_{transfers_};
  // The default scale leaves every time limit as configured.
  TimeScale scale_{};

  std::deque<std::optional<Result<json::Record>>> answers_;
  std::deque<std::optional<Result<std::string>>> page_answers_;
  std::vector<std::shared_ptr<bool>> store_reads_;
};

// Each test gets a fresh world through the fixture; tests that loop over cases build their own
// ProxyWorld per case instead.
class RequestProxy : public ::testing::Test, public ProxyWorld {};

// ---- allow-list and the form of a request ----------------------------------------------------

TEST_F(RequestProxy, RefusedPairsStopBeforeAnyOtherStep) {
  struct Case {
    const char* path;
    std::optional<json::Record> data;
  };
  // Every case is turned away by the allow-list, which looks at path and presence of data only;
  // json::Value() counts as no data.
  const Case cases[] = {
      {"/v1/t2med/summary", parse_json("{}")},        // only without data
      {"/v1/t2med/sms/send", std::nullopt},       // only with data
      {"/v1/t2med/sms/send", json::Value()},      // null is no data
      {"/v1/t2med/practice/", std::nullopt},      // trailing slash
      {"/v1/t2med/chart-status", parse_json("{}")},    // chart operations are not the pages' to call
      {"/v1/t2med/sandbox-message", parse_json("{}")},
  };
  for (const auto& c : cases) {
    bool* read = watch_store_reads();
    EXPECT_EQ(command_text(c.path, c.data), "Anfrage nicht freigegeben.") << c.path;
    // The refusal must come before the saved connection is read, so a store hook set up per case
    // never fires.
    EXPECT_FALSE(*read) << c.path;
  }
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(RequestProxy, ChartCommandsReachTheirPathsDirectly) {
  // This path is refused by connector_request in the previous test but goes out through
  // proxy_connector_request; no sign_in is needed for the URL to be formed.
  proxy("/v1/t2med/chart-status", parse_json(R"({"groupId":"praxis_1"})"));
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.request().url, std::string(kEndpoint) + "/v1/t2med/chart-status");
}

TEST_F(RequestProxy, DataChoosesMethodAndBody) {
  struct Case {
    const char* name;
    std::optional<json::Record> data;
    HttpMethod method;
    std::optional<std::string> body;
  };
  // Absent and null data send a GET with no body; any other value, even false or an empty array,
  // sends a POST whose body is the value written compactly with members in the page's order.
  const Case cases[] = {
      {"absent", std::nullopt, HttpMethod::Get, std::nullopt},
      {"null", json::Value(), HttpMethod::Get, std::nullopt},
      {"empty object", parse_json("{}"), HttpMethod::Post, "{}"},
      {"empty array", parse_json("[]"), HttpMethod::Post, "[]"},
      {"false", parse_json("false"), HttpMethod::Post, "false"},
      {"compact, members in the page's order", parse_json(R"({ "b" : 1, "a" : [ 1, { "d" : 2, "c" : 3 } ] })"),
       HttpMethod::Post, R"({"b":1,"a":[1,{"d":2,"c":3}]})"},
  };
  sign_in();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    command("/v1/t2med/tutorial", cases[i].data);
    ASSERT_EQ(recorder_.count(), i + 1) << cases[i].name;
    const auto& sent = recorder_.request(i);
    EXPECT_EQ(sent.method, cases[i].method) << cases[i].name;
    EXPECT_EQ(sent.json_body, cases[i].body) << cases[i].name;
    EXPECT_EQ(sent.url, std::string(kEndpoint) + "/v1/t2med/tutorial");
    EXPECT_EQ(recorder_.header(i, "Authorization"), "Bearer " + kToken);
  }
}

TEST_F(RequestProxy, BodyOf256000BytesIsSentAndOneMoreIsRefusedBeforeTheStoreIsRead) {
  sign_in();
  // A 255998-character string plus its two quotes serializes to exactly 256000 bytes; the over
  // case serializes to 256001.
  const json::Value at_limit = std::string(256000 - 2, 'x');  // a JSON string with its quotes
  const json::Value over = std::string(256000 - 1, 'x');

  bool* read = watch_store_reads();
  // The size check runs before the store read and before any send.
  EXPECT_EQ(command_text("/v1/t2med/tutorial", over), "Anfrage zu groß.");
  EXPECT_FALSE(*read) << "the saved connection must not be read for a refused body";
  EXPECT_EQ(recorder_.count(), 0u);

  command("/v1/t2med/tutorial", at_limit);
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.request().json_body->size(), 256000u);
}

// ---- saved connection and client ----------------------------------------------------------------

TEST_F(RequestProxy, SavedConnectionAndClientFailuresPassThrough) {
  struct Case {
    const char* name;
    std::function<void(ProxyWorld&)> arrange;
    const char* result;
  };
  // Each case breaks one step between the allow-list and the send, and its error text is passed
  // through to the caller unchanged.
  const Case cases[] = {
      {"nothing saved", [](ProxyWorld& w) { w.memory_->put(std::nullopt); },
       "Bitte zuerst einen Ordalo-Server verbinden."},
      {"store locked", [](ProxyWorld& w) { w.lock_.poison(); }, "Zugangsspeicher gesperrt."},
      {"store unreadable",
       [](ProxyWorld& w) { w.memory_->set_fault(MemoryCredentialStore::Fault::ReadFails); },
       "Gespeicherte Verbindung konnte nicht gelesen werden."},
      {"invalid record", [](ProxyWorld& w) { w.memory_->put_text(R"({"endpoint":"x","token":"y"})"); },
       "Gespeicherte Verbindung ungültig."},
      // The product's client refuses a certificate text that holds no certificate.
      {"unusable certificate",
       [](ProxyWorld& w) {
         // A certificate text holding no certificate, together with the HTTPS transport below,
         // makes client creation fail before any exchange is recorded.
         w.save({.endpoint = kEndpoint, .token = kToken, .ca_pem = "no certificate"});
         w.transport_ = &w.https_;
       },
       "Serverzertifikat ungültig."},
  };
  // A fresh world per case, so a poisoned lock or a store fault does not carry over to the next
  // case.
  for (const auto& c : cases) {
    ProxyWorld world;
    c.arrange(world);
    EXPECT_EQ(world.command_text("/v1/registration/options"), c.result) << c.name;
    EXPECT_EQ(world.recorder_.count(), 0u) << c.name;
  }
}

TEST_F(RequestProxy, SmtpPasswordGoesOnlyOverHttpsOrToThisPc) {
  struct Case {
    const char* name;
    Connection connection;
    const char* data;
    bool sent;
  };
  const Connection https{.endpoint = kEndpoint, .token = kToken, .ca_pem = "PEM"};
  const Connection local{.endpoint = "http://127.0.0.1:4004", .token = kToken, .ca_pem = ""};
  // Every listed case is expected to be sent, covering an HTTPS endpoint, a local http endpoint,
  // an absent password, an empty one and one that is not a string.
  const Case cases[] = {
      {"password over https", https, R"({"password":"geheim"})", true},
      {"password to this PC", local, R"({"password":"geheim"})", true},
      {"no password", https, R"({"host":"smtp.example"})", true},
      {"empty password", local, R"({"password":""})", true},
      {"password not a string", local, R"({"password":7})", true},
  };
  sign_in();
  for (const auto& c : cases) {
    // The connection is saved again before each call and each call reads the store, so each
    // request uses the case's own connection.
    save(c.connection);
    const auto before = recorder_.count();
    command("/v1/t2med/email-settings", parse_json(c.data));
    EXPECT_EQ(recorder_.count() - before, c.sent ? 1u : 0u) << c.name;
  }
}

// ---- practice-switch permit ----------------------------------------------------------------------

TEST_F(RequestProxy, SecondWalletWriteIsBusyWhileTheFirstRuns) {
  sign_in();
  // A wallet checkout takes the practice-switch permit and keeps it until its exchange ends.
  auto& first = command("/v1/t2med/wallet/checkout", parse_json(R"({"amountCents":2000})"));
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_FALSE(permit_free());

  // A second wallet write while the permit is held answers practice_switch_busy at once and
  // records no exchange.
  EXPECT_EQ(command_text("/v1/t2med/wallet/poll", parse_json("{}")), "practice_switch_busy");
  EXPECT_EQ(recorder_.count(), 1u) << "a busy wallet write sends nothing";

  // Reads of the wallet and the other writes of its area never take the permit.
  command("/v1/t2med/wallet/status");
  command("/v1/t2med/wallet/confirm", parse_json("{}"));
  EXPECT_EQ(recorder_.count(), 3u);

  // Answering the checkout delivers the server's body and returns the permit, so the next wallet
  // write can take it.
  recorder_.answer(0, reply(200, R"({"url":"https://checkout.stripe.com/c/1"})"));
  EXPECT_EQ(answer_text(first), R"({"url":"https://checkout.stripe.com/c/1"})");
  EXPECT_TRUE(permit_free());
  command("/v1/t2med/wallet/settings", parse_json("{}"));
  EXPECT_EQ(recorder_.count(), 4u);
}

TEST_F(RequestProxy, WalletWriteMeetsAPracticeChangeAndWaitsForNothing) {
  sign_in();
  // Holding the permit from outside stands in for a running practice change; the wallet write is
  // refused rather than queued.
  auto chart_login = session_.practice_switch_lock().try_acquire();
  EXPECT_EQ(command_text("/v1/t2med/wallet/method-setup", parse_json("{}")), "practice_switch_busy");
  // The permit comes before the body size.
  EXPECT_EQ(command_text("/v1/t2med/wallet/checkout", json::Value(std::string(256000, 'x'))),
            "practice_switch_busy");
}

TEST_F(RequestProxy, PermitComesBackOnEveryEnd) {
  struct Case {
    const char* name;
    std::function<void(ProxyWorld&, std::stop_source&)> end;
  };
  // Each case ends a wallet write a different way: refused after taking the permit, failed in
  // transport, answered, or abandoned and dropped without an answer.
  const Case cases[] = {
      {"refused: too large",
       [](ProxyWorld& w, std::stop_source&) {
         w.command("/v1/t2med/wallet/poll", json::Value(std::string(256000, 'x')));
       }},
      {"refused: nothing saved",
       [](ProxyWorld& w, std::stop_source&) {
         w.memory_->put(std::nullopt);
         w.command("/v1/t2med/wallet/poll", parse_json("{}"));
       }},
      {"transport failure",
       [](ProxyWorld& w, std::stop_source&) {
         w.command("/v1/t2med/wallet/poll", parse_json("{}"));
         w.recorder_.answer(0, fail("connection refused"));
       }},
      {"answered",
       [](ProxyWorld& w, std::stop_source&) {
         w.command("/v1/t2med/wallet/poll", parse_json("{}"));
         w.recorder_.answer(0, reply(200, "{}"));
       }},
      {"abandoned while in flight",
       [](ProxyWorld& w, std::stop_source& abandon) {
         w.proxy("/v1/t2med/wallet/poll", parse_json("{}"), abandon.get_token());
         ASSERT_FALSE(w.permit_free());
         // Requesting a stop alone is not the end; the permit must come back once the transport
         // drops the abandoned exchange.
         abandon.request_stop();
         w.recorder_.drop_abandoned();
       }},
  };
  for (const auto& c : cases) {
    // A fresh world per case so a permit held by one case cannot hide a leak in the next.
    ProxyWorld world;
    world.sign_in();
    std::stop_source abandon;
    c.end(world, abandon);
    EXPECT_TRUE(world.permit_free()) << c.name;
  }
}

TEST_F(RequestProxy, AbandonedRequestIsNeverAnswered) {
  sign_in();
  std::stop_source abandon;
  auto called = std::make_shared<bool>(false);
  // The answer callback holds the only other reference to this int, so its expiry below shows the
  // proxy released the callback.
  auto held_by_the_answer = std::make_shared<int>();
  std::weak_ptr<int> answer_alive = held_by_the_answer;
  proxy_connector_request("/v1/t2med/wallet/poll", parse_json("{}"),
                          [called, held_by_the_answer](Result<json::Record>) { *called = true; },
                          abandon.get_token(), services());
  held_by_the_answer.reset();
  abandon.request_stop();
  // An answer that arrives after the caller gave up is dropped too.
  recorder_.answer(0, reply(200, "{}"));
  EXPECT_FALSE(*called);
  EXPECT_TRUE(answer_alive.expired()) << "the answer callback is released";
  EXPECT_TRUE(permit_free());
}

// ---- T2med session -----------------------------------------------------------------------------

TEST_F(RequestProxy, PoisonedSessionLockIsAnsweredByStep) {
  struct Case {
    const char* path;
    std::optional<json::Record> data;
    const char* result;
  };
  // With the session lock poisoned the outcome depends on how the path uses the session: required
  // and optional paths answer the locked text, the SMS quote answers the GDT gate's code, and a
  // path without a session is sent anyway.
  const Case cases[] = {
      {"/v1/t2med/summary", std::nullopt, "T2med-Sitzung gesperrt."},           // required
      {"/v1/t2med/practice", std::nullopt, "T2med-Sitzung gesperrt."},          // optional
      {"/v1/t2med/sms/quote", parse_json("{}"), "t2med_session_required"},           // GDT gate
      {"/v1/registration/options", std::nullopt, "(sent)"},                     // neither
  };
  session_.session().poison();
  for (const auto& c : cases) {
    const auto before = recorder_.count();
    auto& answer = command(c.path, c.data);
    // A case counts as "(sent)" when an exchange was recorded; otherwise its answer text is
    // compared.
    const std::string result = recorder_.count() > before ? "(sent)" : answer_text(answer);
    EXPECT_EQ(result, c.result) << c.path;
  }
}

TEST_F(RequestProxy, SessionOfAnotherConnectionOrWithoutIdIsNoSession) {
  struct Case {
    const char* name;
    std::optional<session::T2medSession> session;
  };
  // No session, a session signed in with another token, and one without a session id are all
  // treated as not signed in for the saved connection.
  const Case cases[] = {
      {"none", std::nullopt},
      {"other token", session::T2medSession{"praxis_1", kOtherToken, kSessionId}},
      {"no session id yet", session::T2medSession{"praxis_1", kToken, std::nullopt}},
  };
  for (const auto& c : cases) {
    **session_.session().lock() = c.session;
    EXPECT_EQ(command_text("/v1/t2med/summary"), "Bitte mit Ihrem T2med-Benutzer anmelden.") << c.name;
  }
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(RequestProxy, AnswerCountsOnlyWhileTheSessionStaysTheSame) {
  struct Case {
    const char* name;
    std::function<void(ProxyWorld&)> meanwhile;
    const char* result;
  };
  const Case cases[] = {
      {"nothing changed", [](ProxyWorld&) {}, R"({"ok":true})"},
      {"logout",
       [](ProxyWorld& w) {
         w.session_.raise_epoch();
         w.session_.end_session();
       },
       "t2med_session_required"},
      {"epoch moved, same session", [](ProxyWorld& w) { w.session_.raise_epoch(); },
       "t2med_session_required"},
      {"session replaced without the epoch",
       [](ProxyWorld& w) { w.sign_in(kToken, std::string(64, 'f')); }, "t2med_session_required"},
      {"session lock poisoned", [](ProxyWorld& w) { w.session_.session().poison(); },
       "t2med_session_required"},
  };
  for (const auto& c : cases) {
    // Both a path that requires the session and one that uses it when present are checked, each in
    // a fresh world.
    for (const char* path : {"/v1/t2med/summary", "/v1/t2med/practice"}) {
      ProxyWorld world;
      world.sign_in();
      auto& answer = world.command(path);
      ASSERT_EQ(world.recorder_.count(), 1u);
      // Runs between send and answer; any change to the epoch, the session value or the lock turns
      // the server's success into t2med_session_required.
      c.meanwhile(world);
      world.recorder_.answer(0, reply(200, R"({"ok":true})"));
      EXPECT_EQ(answer_text(answer), c.result) << c.name << " " << path;
    }
  }
}

// A request sent without a session is not tied to the epoch, so raising it before the answer
// leaves the server's body untouched.
TEST_F(RequestProxy, AnswerWithoutASessionIgnoresSessionChanges) {
  auto& answer = command("/v1/registration/options");
  session_.raise_epoch();
  recorder_.answer(0, reply(200, "[1]"));
  EXPECT_EQ(answer_text(answer), "[1]");
}

// ---- answers -------------------------------------------------------------------------------------

TEST_F(RequestProxy, FailedExchangesAndUnreadableBodies) {
  struct Case {
    const char* name;
    Result<HttpResponse> outcome;
    const char* wallet_write;
    const char* avv;
    const char* other;
  };
  const char* const kUnreachable = "Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.";
  // A wallet write and the AVV acceptance turn any failed or unreadable exchange into an
  // outcome-unknown code; other paths get the unreachable text or the invalid-answer text.
  const Case cases[] = {
      {"no answer", fail("timed out"), "wallet_outcome_unknown", "avv_outcome_unknown", kUnreachable},
      {"empty 2xx", reply(200, ""), "wallet_outcome_unknown", "avv_outcome_unknown",
       "Serverantwort ungültig."},
      {"2xx not JSON", reply(201, "<html>"), "wallet_outcome_unknown", "avv_outcome_unknown",
       "Serverantwort ungültig."},
      {"2xx cut short", reply(200, "[1,", BodyState::Incomplete), "wallet_outcome_unknown",
       "avv_outcome_unknown", "Serverantwort ungültig."},
      {"2xx whole JSON but cut", reply(200, "12", BodyState::Incomplete), "wallet_outcome_unknown",
       "avv_outcome_unknown", "Serverantwort ungültig."},
      {"2xx over 64 MiB", reply(200, "[", BodyState::TooLarge), "wallet_outcome_unknown",
       "avv_outcome_unknown", "Serverantwort ungültig."},
  };
  sign_in();
  for (const auto& c : cases) {
    const std::pair<const char*, const char*> rows[] = {
        {"/v1/t2med/wallet/checkout", c.wallet_write},
        {"/v1/t2med/avv/accept", c.avv},
        {"/v1/t2med/tutorial", c.other},
    };
    for (const auto& [path, expected] : rows) {
      auto& answer = command(path, parse_json("{}"));
      // The newest exchange is always the last index, since the recorder keeps every exchange of
      // the test.
      recorder_.answer(recorder_.count() - 1, c.outcome);
      EXPECT_EQ(answer_text(answer), expected) << c.name << " " << path;
      // The page form of the same call must fail with the same text.
      auto& page_answer = page_command(path, parse_json("{}"));
      recorder_.answer(recorder_.count() - 1, c.outcome);
      EXPECT_EQ(answer_text(page_answer), expected) << c.name << " " << path << " for the page";
    }
  }
}

// The page gets the server's text as it came, once it passed the strict reading that a value
// would have had to pass; what that reading refuses is the same unreadable answer on both ways.
TEST_F(RequestProxy, ThePageGetsTheServersTextOnlyWhereItReadsStrictly) {
  const char* const kInvalid = "Serverantwort ungültig.";
  // The first body is passed to the page byte for byte, including its outer spaces and escapes;
  // duplicate member names at any depth, trailing text after the value, and the last case are
  // refused.
  const std::pair<const char*, const char*> cases[] = {
      {R"( {"z":1.0, "a":"\u00e4\/", "list":[{"b":null}]} )", R"( {"z":1.0, "a":"\u00e4\/", "list":[{"b":null}]} )"},
      {R"({"a":1,"a":2})", kInvalid},
      {R"({"items":[{"id":1,"id":2}]})", kInvalid},
      {R"({"a":1} x)", kInvalid},
      {"\"\xC3\x28\"", kInvalid},
  };
  sign_in();
  for (const auto& [body, expected] : cases) {
    auto& page_answer = page_command("/v1/t2med/tutorial", parse_json("{}"));
    recorder_.answer(recorder_.count() - 1, reply(200, body));
    EXPECT_EQ(answer_text(page_answer), expected) << body;

    auto& answer = command("/v1/t2med/tutorial", parse_json("{}"));
    recorder_.answer(recorder_.count() - 1, reply(200, body));
    // The value form is checked only for success or failure, since its rendering of an accepted
    // body is compact.
    EXPECT_EQ(answer.has_value() && answer->has_value(), expected != kInvalid) << body;
  }
}

TEST_F(RequestProxy, WalletReadThatFailsIsNoOpenOutcome) {
  sign_in();
  auto& answer = command("/v1/t2med/wallet/status");
  // A wallet read takes no outcome-unknown code; a transport failure gives the plain unreachable
  // text.
  recorder_.answer(0, fail("connection reset"));
  EXPECT_EQ(answer_text(answer), "Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.");
}

TEST_F(RequestProxy, RefusedAnswersAreMappedAndBodiesReadOnlyWhereTheCodeCounts) {
  struct Case {
    const char* path;
    const char* data;
    long status;
    const char* body;
    bool body_read;
    const char* result;
  };
  // Each case states whether the proxy asks for the body of that status; codes are read only where
  // the path and status use them, e.g. 404 on wallet checkout yields the server's error code while
  // 409 on the practice path yields a fixed text.
  const Case cases[] = {
      {"/v1/t2med/practice", nullptr, 409, R"({"error":"wallet_topup_pending"})", false,
       "Daten wurden zwischenzeitlich geändert. Bitte neu laden."},
      {"/v1/t2med/wallet/checkout", "{}", 404, R"({"error":"wallet_topup_pending"})", true,
       "wallet_topup_pending"},
      {"/v1/t2med/cockpit", nullptr, 403, R"({"error":"cockpit_x"})", false, "t2med_session_required"},
      {"/v1/t2med/patient-context", R"({"mailPatientId":null})", 404, "", true,
       "adhoc_mail_connector_update_required"},
      {"/v1/t2med/patient-context", R"({"groupId":"g"})", 404, "", false,
       "Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen."},
      {"/v1/t2med/sms/send", R"({"quoteId":"q"})", 404, R"({"error":"consent_missing"})", true,
       "consent_missing"},
  };
  sign_in();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::optional<json::Record> data;
    if (c.data != nullptr) data = parse_json(c.data);
    auto& answer = proxy(c.path, data);
    ASSERT_EQ(recorder_.count(), i + 1) << c.path;
    const auto& sent = recorder_.request(i);
    EXPECT_EQ(sent.body_limit, kMaxReplyBodyBytes);
    ASSERT_TRUE(sent.read_body_if);
    // Success bodies are always requested, whatever the path.
    EXPECT_TRUE(sent.read_body_if(200)) << "2xx bodies are always read";
    const bool read = sent.read_body_if(c.status);
    EXPECT_EQ(read, c.body_read) << c.path << " " << c.status;
    // When the proxy did not ask for the body, the reply arrives empty and marked NotRead, as the
    // transfer loop would deliver it.
    recorder_.answer(i, reply(c.status, read ? c.body : "", read ? BodyState::Complete : BodyState::NotRead));
    EXPECT_EQ(answer_text(answer), c.result) << c.path << " " << c.status;
  }
}

TEST_F(RequestProxy, RefusedAnswerWithAnUnreadableBodyHasNoCode) {
  sign_in();
  auto& answer = command("/v1/t2med/wallet/checkout", parse_json("{}"));
  // The body names a code but is marked incomplete, so it is not trusted and the wallet checkout's
  // fixed code is answered instead.
  recorder_.answer(0, reply(404, R"({"error":"wallet_topup_pending"})", BodyState::Incomplete));
  EXPECT_EQ(answer_text(answer), "wallet_not_enabled");
}

TEST_F(RequestProxy, EachPathGetsItsTimeLimit) {
  struct Case {
    const char* path;
    const char* data;
    long milliseconds;
  };
  // Limits are chosen by path; a query string, as in the first case, does not prevent the match.
  const Case cases[] = {
      {"/v1/t2med/site-settings/sender?site=s_1", nullptr, 28000},
      {"/v1/t2med/summary", nullptr, 30000},
      {"/v1/t2med/onboarding/status", nullptr, 45000},
      {"/v1/t2med/wallet/status", nullptr, 75000},
      {"/v1/t2med/backups/status", nullptr, 90000},
      {"/v1/t2med/sms-dispatch-settings", nullptr, 120000},
      {"/v1/t2med/invoices/batch-preview", "{}", 300000},
      {"/v1/t2med/email/recall-send", "{}", 300000},
  };
  sign_in();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::optional<json::Record> data;
    if (cases[i].data != nullptr) data = parse_json(cases[i].data);
    command(cases[i].path, data);
    ASSERT_EQ(recorder_.count(), i + 1) << cases[i].path;
    EXPECT_EQ(recorder_.request(i).time_limit, std::chrono::milliseconds(cases[i].milliseconds))
        << cases[i].path;
  }
  // Tests that let requests run into their limits scale all of them alike.
  scale_ = TimeScale{.divisor = 1000};
  command("/v1/t2med/invoices/batch-preview", parse_json("{}"));
  EXPECT_EQ(recorder_.request(std::size(cases)).time_limit, std::chrono::milliseconds(300));
}

// ---- registration mark ---------------------------------------------------------------------------

TEST_F(RequestProxy, RegisteredAnswerMarksTheSavedServer) {
  // The saved record already has enrolled_device set, which must survive the rewrite below.
  save({.endpoint = kEndpoint, .token = kToken, .ca_pem = "PEM", .enrolled_device = true});
  auto& answer = command("/v1/registration/connector-status");
  recorder_.answer(0, reply(200, R"({"registered":true,"practice":"P"})"));
  EXPECT_EQ(answer_text(answer), R"({"registered":true,"practice":"P"})") << "in the server's order";
  // A registered answer rewrites the saved connection with onboarding_completed set and every
  // other field kept.
  EXPECT_EQ(stored(), (Connection{.endpoint = kEndpoint, .token = kToken, .onboarding_completed = true,
                                  .ca_pem = "PEM", .enrolled_device = true}));
}

TEST_F(RequestProxy, RegistrationMarkFailures) {
  struct Case {
    const char* name;
    const char* answer;
    std::function<void(ProxyWorld&)> meanwhile;
    const char* result;
    std::optional<Connection> stored_after;
  };
  const Connection other{.endpoint = "https://10.9.9.9:4004", .token = kToken, .ca_pem = "PEM"};
  const Connection other_token{.endpoint = kEndpoint, .token = kOtherToken, .ca_pem = "PEM"};
  // Only a boolean true marks the server; before writing, the proxy reads the store again and
  // refuses when the endpoint or token changed, the record is gone or unreadable, the write fails,
  // or the lock is poisoned.
  const Case cases[] = {
      {"not registered", R"({"registered":"true"})", [](ProxyWorld&) {}, R"({"registered":"true"})",
       kSaved},
      {"other server saved meanwhile", R"({"registered":true})",
       [&](ProxyWorld& w) { w.save(other); }, "Serververbindung wurde zwischenzeitlich geändert.", other},
      {"other token saved meanwhile", R"({"registered":true})",
       [&](ProxyWorld& w) { w.save(other_token); }, "Serververbindung wurde zwischenzeitlich geändert.",
       other_token},
      {"forgotten meanwhile", R"({"registered":true})",
       [](ProxyWorld& w) { w.memory_->put(std::nullopt); }, "Verbindung nicht verfügbar.", std::nullopt},
      {"stored text no record", R"({"registered":true})",
       [](ProxyWorld& w) { w.memory_->put_text(R"({"endpoint":1})"); }, "Verbindung ungültig.",
       std::nullopt},
      {"store refuses the write", R"({"registered":true})",
       [](ProxyWorld& w) { w.memory_->set_fault(MemoryCredentialStore::Fault::WriteFails); },
       "Verbindung nicht im System-Zugangsspeicher gespeichert.", kSaved},
      {"store locked", R"({"registered":true})", [](ProxyWorld& w) { w.lock_.poison(); },
       "Zugangsspeicher gesperrt.", kSaved},
  };
  for (const auto& c : cases) {
    ProxyWorld world;
    auto& answer = world.command("/v1/registration/connector-status");
    c.meanwhile(world);
    world.recorder_.answer(0, reply(200, c.answer));
    EXPECT_EQ(answer_text(answer), c.result) << c.name;
    // Clears any write fault so stored() can read what the store holds after the case.
    world.memory_->set_fault(MemoryCredentialStore::Fault::None);
    EXPECT_EQ(world.stored(), c.stored_after) << c.name;
  }
}

// ---- GDT gate of SMS quotes and sends ------------------------------------------------------------

// A gate that answers as the test sets it and notes what it was asked.
class ScriptedGate final : public session::GdtGate {
 public:
  // The defaults form a consistent import: a binding, a claim of generation 3 without a patient
  // number, a verified generation equal to the claim, passing event checks, and a current binding
  // equal to the computed one.
  Result<std::string> binding = std::string(64, 'b');
  Result<session::GdtClaim> claim = session::GdtClaim{3, std::nullopt};
  Result<std::uint64_t> verified = 3;
  Result<void> event_check;
  Result<void> event_record;
  Result<std::optional<std::string>> current = std::optional<std::string>(std::string(64, 'b'));
  // Each call the gate logs, in order, so tests can check the last or first call.
  std::vector<std::string> calls;

  Result<std::string> compute_gdt_binding(std::string_view group_id) override {
    calls.push_back("binding " + std::string(group_id));
    return binding;
  }
  Result<session::GdtClaim> claim_gdt_import(std::string_view) override { return claim; }
  Result<std::uint64_t> require_verified_gdt(std::string_view) override { return verified; }
  Result<void> check_gdt_event(std::string_view bound, std::string_view event) override {
    // Only the first two characters of the binding are logged, so with the default binding the
    // entries read "bb".
    calls.push_back("check " + std::string(bound.substr(0, 2)) + " " + std::string(event));
    return event_check;
  }
  Result<void> record_gdt_event(std::string_view event, std::string_view bound,
                                std::uint64_t generation) override {
    calls.push_back("record " + std::string(event) + " " + std::string(bound.substr(0, 2)) + " " +
                    std::to_string(generation));
    return event_record;
  }
  Result<std::optional<std::string>> current_gdt_binding() override { return current; }
};

// A signed-in world whose GDT gate is scripted.
struct SmsWorld : ProxyWorld {
  // Repoints the gate before any request and signs in, since every SMS path uses the session.
  SmsWorld() {
    gate_ = &scripted_;
    sign_in();
  }
  ScriptedGate scripted_;
};

class RequestProxyGdtGate : public ::testing::Test, public SmsWorld {};

TEST_F(RequestProxyGdtGate, WithoutAnImportQuotesCarryNoPatientNumber) {
  // Overrides SmsWorld's scripted gate for this test only.
  gate_ = &no_gdt_import_;  // no T2med integration: no import ever
  auto& answer = command("/v1/t2med/sms/quote", parse_json(R"({"text":"Hallo","gdtPatientNumber":"999"})"));
  ASSERT_EQ(recorder_.count(), 1u);
  // Without an import the page's gdtPatientNumber is removed from the quote body.
  EXPECT_EQ(recorder_.request().json_body, R"({"text":"Hallo"})");
  // The session id goes to the server in this header.
  EXPECT_EQ(recorder_.header(0, "X-NORVI-User-Session"), kSessionId);
  recorder_.answer(0, reply(200, R"({"available":true,"quoteId":"q1"})"));
  EXPECT_EQ(answer_text(answer), R"({"available":true,"quoteId":"q1"})");

  // With no import the send is forwarded without a quote check.
  command("/v1/t2med/sms/send", parse_json(R"({"quoteId":"q1"})"));
  EXPECT_EQ(recorder_.count(), 2u);
}

TEST_F(RequestProxyGdtGate, QuoteCarriesTheImportedPatientNumberWhateverThePageSent) {
  scripted_.claim = session::GdtClaim{3, "12345"};
  // In the place of the page's member where it sent one, else at the end.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"text":"Hallo","gdtPatientNumber":"999"})", R"({"text":"Hallo","gdtPatientNumber":"12345"})"},
      {R"({"gdtPatientNumber":null,"text":"Hallo"})", R"({"gdtPatientNumber":"12345","text":"Hallo"})"},
      {R"({"text":"Hallo"})", R"({"text":"Hallo","gdtPatientNumber":"12345"})"},
  };
  for (const auto& [data, sent] : cases) {
    const auto at = recorder_.count();
    command("/v1/t2med/sms/quote", parse_json(data));
    ASSERT_EQ(recorder_.count(), at + 1) << data;
    EXPECT_EQ(recorder_.request(at).json_body, sent) << data;
  }
  // The binding is computed for the signed-in session's group.
  EXPECT_EQ(scripted_.calls.front(), "binding praxis_1");
}

TEST_F(RequestProxyGdtGate, RefusalsBeforeSending) {
  struct Case {
    const char* name;
    const char* path;
    const char* data;
    std::function<void(SmsWorld&)> arrange;
    const char* result;
  };
  // Each refusal happens before any exchange; e.g. a claim of generation 3 against a verified
  // generation of 4 answers gdt_event_changed, and a send whose quoteId is not a string answers
  // gdt_patient_unverified.
  const Case cases[] = {
      {"no session", "/v1/t2med/sms/quote", "{}", [](SmsWorld& t) { t.session_.end_session(); },
       "t2med_session_required"},
      {"binding fails", "/v1/t2med/sms/quote", "{}",
       [](SmsWorld& t) { t.scripted_.binding = fail("Bitte mit Ihrem T2med-Benutzer anmelden."); },
       "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"claim fails", "/v1/t2med/sms/quote", "{}",
       [](SmsWorld& t) { t.scripted_.claim = fail("gdt_file_expired"); }, "gdt_file_expired"},
      {"not verified", "/v1/t2med/sms/send", R"({"quoteId":"q"})",
       [](SmsWorld& t) { t.scripted_.verified = fail("gdt_patient_unverified"); },
       "gdt_patient_unverified"},
      {"generation moved", "/v1/t2med/sms/quote", "{}",
       [](SmsWorld& t) { t.scripted_.verified = 4; }, "gdt_event_changed"},
      {"quote data no object", "/v1/t2med/sms/quote", R"(["text"])", [](SmsWorld&) {},
       "sms_input_invalid"},
      {"send without quote id", "/v1/t2med/sms/send", R"({"quoteId":7})", [](SmsWorld&) {},
       "gdt_patient_unverified"},
      {"send of another quote", "/v1/t2med/sms/send", R"({"quoteId":"q"})",
       [](SmsWorld& t) { t.scripted_.event_check = fail("gdt_event_changed"); }, "gdt_event_changed"},
  };
  for (const auto& c : cases) {
    SmsWorld world;
    c.arrange(world);
    EXPECT_EQ(world.command_text(c.path, parse_json(c.data)), c.result) << c.name;
    EXPECT_EQ(world.recorder_.count(), 0u) << c.name;
  }
}

TEST_F(RequestProxyGdtGate, SendIsCheckedAgainstItsQuote) {
  command("/v1/t2med/sms/send", parse_json(R"({"quoteId":"q7"})"));
  EXPECT_EQ(recorder_.count(), 1u);
  // The send's quoteId is checked against the current binding through the gate.
  EXPECT_EQ(scripted_.calls.back(), "check bb q7");
}

TEST_F(RequestProxyGdtGate, AcceptedQuoteIsRecordedForItsBindingAndGeneration) {
  struct Case {
    const char* name;
    const char* answer;
    std::function<void(SmsWorld&)> meanwhile;
    const char* result;
    bool recorded;
  };
  // Only an answer with boolean available true and a quoteId is recorded, under the binding prefix
  // and claim generation ("record q1 bb 3"); if the binding changed or is unreadable by the time
  // the answer arrives, nothing is recorded and a code is answered.
  const Case cases[] = {
      {"accepted", R"({"available":true,"quoteId":"q1"})", [](SmsWorld&) {},
       R"({"available":true,"quoteId":"q1"})", true},
      {"not available", R"({"available":false})", [](SmsWorld&) {}, R"({"available":false})", false},
      {"available as text", R"({"available":"true","quoteId":"q1"})", [](SmsWorld&) {},
       R"({"available":"true","quoteId":"q1"})", false},
      {"no quote id", R"({"available":true})", [](SmsWorld&) {}, "gdt_patient_unverified", false},
      {"binding gone", R"({"available":true,"quoteId":"q1"})",
       [](SmsWorld& t) { t.scripted_.current = std::optional<std::string>(); }, "gdt_binding_changed", false},
      {"another binding", R"({"available":true,"quoteId":"q1"})",
       [](SmsWorld& t) { t.scripted_.current = std::optional<std::string>(std::string(64, 'a')); },
       "gdt_binding_changed", false},
      {"binding unavailable", R"({"available":true,"quoteId":"q1"})",
       [](SmsWorld& t) { t.scripted_.current = fail("gdt_state_unavailable"); }, "gdt_state_unavailable",
       false},
      {"record refused", R"({"available":true,"quoteId":"q1"})",
       [](SmsWorld& t) { t.scripted_.event_record = fail("gdt_event_changed"); }, "gdt_event_changed", true},
  };
  for (const auto& c : cases) {
    SmsWorld world;
    auto& answer = world.command("/v1/t2med/sms/quote", parse_json(R"({"text":"Hallo"})"));
    c.meanwhile(world);
    world.recorder_.answer(0, reply(200, c.answer));
    EXPECT_EQ(answer_text(answer), c.result) << c.name;
    // In the refused-record case the record call is still the last call logged, but its failure
    // replaces the server's body.
    EXPECT_EQ(world.scripted_.calls.back() == "record q1 bb 3", c.recorded) << c.name;
  }
}

// ---- error helpers -------------------------------------------------------------------------------

TEST(ProxyErrorHelpers, PoisonedLockGivesEachCallersText) {
  session::SessionState state;
  // Both helpers succeed on an unpoisoned lock.
  ASSERT_TRUE(session_locked_error(state.session().lock()));
  ASSERT_TRUE(session_required_error(state.session().lock()));
  state.session().poison();
  EXPECT_EQ(session_locked_error(state.session().lock()).error(), "T2med-Sitzung gesperrt.");
  EXPECT_EQ(session_required_error(state.session().lock()).error(), "t2med_session_required");
  // Reading the error text must not clear the poison, so later callers still see it.
  EXPECT_TRUE(state.session().poisoned()) << "the lock stays poisoned";
}

}  // namespace
}  // namespace ordalo::connector
