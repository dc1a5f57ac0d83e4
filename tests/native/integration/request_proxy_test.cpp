#include "connector/proxy/request_proxy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connector_fixture.hpp"
#include "core/runtime.hpp"

namespace ordalo::connector {
namespace {

using Json = nlohmann::json;
using testing::ConnectorWorld;

const std::string kToken(64, '7');
const std::string kOtherServerToken(64, '8');
const std::string kSessionId(64, 'a');
const char* const kEndpoint = "https://127.0.0.1:4004";
const char* const kUnreachable = "Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.";

enum class Via { Command, Proxy };

std::string text_of(const Result<json::Record>& answer) {
  return answer ? json::write(*answer) : answer.error();
}

// The local ports of this network namespace's established TCP connections to the simulator's
// port 4004, in the kernel's order: the client's connections (the simulator's own ends have 4004
// as their local port). The tests run in a namespace of their own.
std::vector<std::string> connections_to_simulator() {
  std::vector<std::string> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // Ports are four hexadecimal digits after the last colon; 0FA4 is 4004, 01 ESTABLISHED.
      if (remote.ends_with(":0FA4") && state == "01") ports.push_back(local.substr(local.rfind(':') + 1));
    }
  }
  return ports;
}

// The proxy against the simulator, with its own T2med session state and the saved connection in
// memory; answers are handled on the runtime's workers as in the product.
class RequestProxyWire : public ConnectorWorld {
 protected:
  void SetUp() override {
    ConnectorWorld::SetUp();
    if (IsSkipped()) return;
    // As the program's services wire them.
    session_.on_epoch_raised([this] { https_.forget_connections(); });
    save_loopback();
  }

  ProxyServices services() {
    return ProxyServices{session_, lock_, no_gdt_import_, https_, scale_,
                         [this](std::move_only_function<void()> work) {
                           runtime_.detach(std::move(work));
                         }};
  }

  void save_loopback(bool enrolled_device = false) {
    save({kEndpoint, kToken, false, simulator().ca_pem(), enrolled_device});
  }
  void sign_in(std::string token = kToken) {
    **session_.session().lock() = session::T2medSession{"praxis_1", std::move(token), kSessionId};
  }
  void serve(const std::string& path, Json answer = {{"status", 200}, {"body", {{"ok", true}}}}) {
    answer["path"] = path;
    simulator().script(answer);
  }

  std::future<Result<json::Record>> start(std::string path, std::optional<json::Record> data = {},
                                         Via via = Via::Command, std::stop_token abandon = {}) {
    std::promise<Result<json::Record>> promise;
    auto future = promise.get_future();
    ProxyAnswer answer = [promise = std::move(promise)](Result<json::Record> result) mutable {
      promise.set_value(std::move(result));
    };
    if (via == Via::Command) {
      connector_request(std::move(path), std::move(data), std::move(answer), services());
    } else {
      proxy_connector_request(std::move(path), std::move(data), std::move(answer), abandon, services());
    }
    return future;
  }
  static std::string wait(std::future<Result<json::Record>>& answer) {
    if (answer.wait_for(kAnswerGuard) != std::future_status::ready) return "(no answer)";
    return text_of(answer.get());
  }
  std::string call(std::string path, std::optional<json::Record> data = {}, Via via = Via::Command) {
    auto answer = start(std::move(path), std::move(data), via);
    return wait(answer);
  }

  Json received() const { return simulator().requests(); }
  // Whether the server has received this many requests, asked until the guard runs out.
  bool server_received(std::size_t count) const {
    const auto give_up = std::chrono::steady_clock::now() + kAnswerGuard;
    while (received().size() < count) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool permit_free() { return session_.practice_switch_lock().available(); }
  // The client's connections to the simulator once there are `count` of them, asked until the
  // guard runs out: a connection let go closes as soon as the exchange last on it has ended.
  static std::vector<std::string> connections_once(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + kAnswerGuard;
    auto found = connections_to_simulator();
    while (found.size() != count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      found = connections_to_simulator();
    }
    return found;
  }

  session::SessionState session_;
  TimeScale scale_{};
};

TEST_F(RequestProxyWire, NoDataIsAGetAndAnyDataAPostWithItsJson) {
  sign_in();
  serve("/v1/t2med/tutorial", {{"status", 200}, {"body", {{"step", 2}}}, {"times", 3}});
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"step":2})");
  EXPECT_EQ(call("/v1/t2med/tutorial", json::Value()), R"({"step":2})");
  EXPECT_EQ(call("/v1/t2med/tutorial", json::Value::object()), R"({"step":2})");

  const Json requests = received();
  ASSERT_EQ(requests.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(requests[i]["method"], "GET");
    EXPECT_EQ(requests[i]["body"], "");
    EXPECT_FALSE(requests[i]["headers"].contains("content-type"));
  }
  EXPECT_EQ(requests[2]["method"], "POST");
  EXPECT_EQ(requests[2]["body"], "{}");
  EXPECT_EQ(requests[2]["headers"]["content-type"], "application/json");
  for (const auto& request : requests) {
    EXPECT_EQ(request["path"], "/v1/t2med/tutorial");
    EXPECT_EQ(request["headers"]["authorization"], "Bearer " + kToken);
    EXPECT_EQ(request["headers"]["x-norvi-user-session"], kSessionId);
  }
}

// Member order is data: the server receives the page's data as the bridge read it, and the page
// gets the server's answer in the server's order, at every depth.
TEST_F(RequestProxyWire, MembersKeepTheirOrderBothWays) {
  sign_in();
  const std::string text = R"({"z":1,"a":{"y":2,"b":[{"k":3,"c":4}]}})";
  serve("/v1/t2med/tutorial", {{"status", 200}, {"body", text}});
  const auto data = json::parse_strict_in_order(text);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(call("/v1/t2med/tutorial", *data), text);
  const Json requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], text);
}

TEST_F(RequestProxyWire, BodyOf256000BytesIsSentAndOneMoreNever) {
  sign_in();
  serve("/v1/t2med/tutorial");
  EXPECT_EQ(call("/v1/t2med/tutorial", json::Value(std::string(256000 - 1, 'x'))), "Anfrage zu groß.");
  EXPECT_EQ(received().size(), 0u);
  EXPECT_EQ(call("/v1/t2med/tutorial", json::Value(std::string(256000 - 2, 'x'))), R"({"ok":true})");
  const Json requests = received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"].get<std::string>().size(), 256000u);
}

TEST_F(RequestProxyWire, SecondWalletWriteIsRefusedWhileTheFirstIsInFlight) {
  sign_in();
  serve("/v1/t2med/wallet/checkout", {{"status", 200}, {"body", {{"url", "u"}}}, {"delayMs", 400}});
  serve("/v1/t2med/wallet/status", {{"status", 200}, {"body", {{"balance", "0"}}}});
  auto first = start("/v1/t2med/wallet/checkout", Json{{"amountCents", 2000}});
  EXPECT_FALSE(permit_free());
  // In flight means at the server: under load a later call could otherwise arrive there first.
  ASSERT_TRUE(server_received(1));

  EXPECT_EQ(call("/v1/t2med/wallet/poll", Json::object()), "practice_switch_busy");
  EXPECT_EQ(call("/v1/t2med/wallet/status"), R"({"balance":"0"})") << "reads take no permit";

  EXPECT_EQ(wait(first), R"({"url":"u"})");
  EXPECT_TRUE(permit_free());
  Json paths = Json::array();
  for (const auto& request : received()) paths.push_back(request["path"]);
  EXPECT_EQ(paths, Json({"/v1/t2med/wallet/checkout", "/v1/t2med/wallet/status"}));
}

TEST_F(RequestProxyWire, PermitComesBackAfterARefusalAndAfterAnAbandonedCall) {
  sign_in();
  EXPECT_EQ(call("/v1/t2med/wallet/poll", json::Value(std::string(256001, 'x'))), "Anfrage zu groß.");
  EXPECT_TRUE(permit_free());

  serve("/v1/t2med/wallet/poll", {{"status", 200}, {"body", Json::object()}, {"delayMs", 20000}});
  std::stop_source abandon;
  auto released = std::make_shared<std::promise<void>>();
  auto callback_gone = released->get_future();
  {
    std::shared_ptr<void> owned_by_the_answer(nullptr, [released](void*) { released->set_value(); });
    proxy_connector_request(
        "/v1/t2med/wallet/poll", Json::object(),
        [owned_by_the_answer](Result<json::Record>) { ADD_FAILURE() << "an abandoned call was answered"; },
        abandon.get_token(), services());
  }
  EXPECT_FALSE(permit_free());
  // Abandoned once the server holds it, as a page's call dropped mid-request.
  ASSERT_TRUE(server_received(1));
  abandon.request_stop();
  ASSERT_EQ(callback_gone.wait_for(kAnswerGuard), std::future_status::ready);
  EXPECT_TRUE(permit_free());

  serve("/v1/t2med/wallet/poll", {{"status", 200}, {"body", {{"done", true}}}});
  EXPECT_EQ(call("/v1/t2med/wallet/poll", Json::object()), R"({"done":true})");
}

TEST_F(RequestProxyWire, SessionHeaderWhereThePathAndTheConnectionCallForIt) {
  struct Case {
    const char* name;
    bool enrolled_device;
    std::optional<std::string> session_token;  // none: no session
    const char* path;
    Via via;
    std::optional<std::string> header;  // the header sent, none when sent without it
    const char* refusal = nullptr;      // when nothing is sent
  };
  const Case cases[] = {
      {"required, session", false, kToken, "/v1/t2med/summary", Via::Command, kSessionId},
      {"required, no session", false, std::nullopt, "/v1/t2med/summary", Via::Command, std::nullopt,
       "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"required, session of another server", false, kOtherServerToken, "/v1/t2med/summary", Via::Command,
       std::nullopt, "Bitte mit Ihrem T2med-Benutzer anmelden."},
      {"optional path, session", false, kToken, "/v1/t2med/practice", Via::Command, kSessionId},
      {"optional path, no session", false, std::nullopt, "/v1/t2med/practice", Via::Command, std::nullopt},
      {"optional path, session of another server", false, kOtherServerToken, "/v1/t2med/practice",
       Via::Command, std::nullopt},
      {"registration status, session", false, kToken, "/v1/registration/connector-status",
       Via::Command, kSessionId},
      {"session-free path", false, kToken, "/v1/registration/options", Via::Command, std::nullopt},
      {"chart status", false, kToken, "/v1/t2med/chart-status", Via::Proxy, std::nullopt},
      {"enrolled device, session-free path", true, kToken, "/v1/registration/options", Via::Command,
       kSessionId},
      {"enrolled device, chart status", true, kToken, "/v1/t2med/chart-status", Via::Proxy, kSessionId},
      {"enrolled device, chart status, no session", true, std::nullopt, "/v1/t2med/chart-status",
       Via::Proxy, std::nullopt},
      {"enrolled device, session of another server", true, kOtherServerToken, "/v1/t2med/chart-status",
       Via::Proxy, std::nullopt},
  };
  for (const auto& c : cases) {
    simulator().reset();
    save_loopback(c.enrolled_device);
    if (c.session_token) {
      sign_in(*c.session_token);
    } else {
      session_.end_session();
    }
    serve(c.path);
    const std::string answer = call(c.path, {}, c.via);
    const Json requests = received();
    if (c.refusal != nullptr) {
      EXPECT_EQ(answer, c.refusal) << c.name;
      EXPECT_EQ(requests.size(), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(answer, R"({"ok":true})") << c.name;
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const Json& headers = requests[0]["headers"];
    if (c.header) {
      EXPECT_EQ(headers.value("x-norvi-user-session", ""), *c.header) << c.name;
    } else {
      EXPECT_FALSE(headers.contains("x-norvi-user-session")) << c.name;
    }
  }
}

TEST_F(RequestProxyWire, LogoutDuringTheRequestDropsItsAnswer) {
  sign_in();
  serve("/v1/t2med/summary", {{"status", 200}, {"body", {{"ok", true}}}, {"delayMs", 300}});
  auto answer = start("/v1/t2med/summary");
  session_.raise_epoch();
  session_.end_session();
  EXPECT_EQ(wait(answer), "t2med_session_required");
  EXPECT_EQ(received().size(), 1u) << "the request itself went out";
}

TEST_F(RequestProxyWire, OutcomeIsOpenWhereTheEffectMayHaveHappened) {
  struct Case {
    const char* name;
    Json answer;
    const char* wallet_write;
    const char* avv;
    const char* other;
  };
  const Case cases[] = {
      {"empty 2xx", {{"status", 200}, {"body", ""}}, "wallet_outcome_unknown", "avv_outcome_unknown",
       "Serverantwort ungültig."},
      {"cut after the request arrived", {{"cut", "before"}}, "wallet_outcome_unknown",
       "avv_outcome_unknown", kUnreachable},
      {"2xx cut in the body", {{"status", 200}, {"body", {{"ok", true}, {"pad", "xxxxxxxx"}}}, {"cut", "body"}},
       "wallet_outcome_unknown", "avv_outcome_unknown", "Serverantwort ungültig."},
  };
  sign_in();
  for (const auto& c : cases) {
    const std::pair<const char*, const char*> rows[] = {
        {"/v1/t2med/wallet/settings", c.wallet_write},
        {"/v1/t2med/avv/prepare", c.avv},
        {"/v1/t2med/tutorial", c.other},
    };
    for (const auto& [path, expected] : rows) {
      simulator().reset();
      serve(path, c.answer);
      EXPECT_EQ(call(path, Json::object()), expected) << c.name << " " << path;
      EXPECT_EQ(received().size(), 1u) << c.name << " " << path;
    }
  }
}

// The connection to the saved server stays open from one request to the next.
TEST_F(RequestProxyWire, KeptConnectionServesTheNextRequests) {
  sign_in();
  serve("/v1/t2med/tutorial", {{"status", 200}, {"body", {{"ok", true}}}, {"times", 3}});
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
  const auto first = connections_once(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(call("/v1/t2med/tutorial", Json::object()), R"({"ok":true})");
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
  EXPECT_EQ(connections_to_simulator(), first);
  EXPECT_EQ(received().size(), 3u);
}

// A kept connection was verified against the certificate trusted when it was opened; once the
// saved connection trusts another one, the next request must meet the server anew and be refused
// there, not be answered over the old connection.
TEST_F(RequestProxyWire, AChangedCertificateIsRefusedOnTheNextRequestNeverServedOverTheOldConnection) {
  sign_in();
  serve("/v1/t2med/tutorial", {{"status", 200}, {"body", {{"ok", true}}}, {"times", 2}});
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
  ASSERT_EQ(connections_once(1).size(), 1u);

  save({kEndpoint, kToken, false, simulator().other_ca_pem(), false});
  EXPECT_EQ(call("/v1/t2med/tutorial"), kUnreachable);
  EXPECT_EQ(received().size(), 1u) << "the second request reached no server";
  EXPECT_TRUE(connections_once(0).empty()) << "the old connection closed";

  save_loopback();
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
}

TEST_F(RequestProxyWire, KeptConnectionsCloseOnLogoutAndServeNoOtherToken) {
  sign_in();
  serve("/v1/t2med/tutorial", {{"status", 200}, {"body", {{"ok", true}}}, {"times", 3}});
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
  ASSERT_EQ(connections_once(1).size(), 1u);
  // A logout (as every change of session or saved connection) raises the epoch; the connection
  // closes without waiting for another request.
  session_.raise_epoch();
  EXPECT_TRUE(connections_once(0).empty());

  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
  const auto before = connections_once(1);
  ASSERT_EQ(before.size(), 1u);
  // Another token without a raise, as a store changed elsewhere would show it.
  save({kEndpoint, kOtherServerToken, false, simulator().ca_pem(), false});
  sign_in(kOtherServerToken);
  EXPECT_EQ(call("/v1/t2med/tutorial"), R"({"ok":true})");
  const auto after = connections_once(1);
  ASSERT_EQ(after.size(), 1u) << "the old connection closed";
  EXPECT_NE(after, before) << "a connection of its own";
  EXPECT_EQ(bearer_tokens_received().back(), "Bearer " + kOtherServerToken);
}

// libcurl would send a request again on a new connection when a kept one closes before any
// answer; the server may have acted on it, so the outcome stays open and nothing goes out twice.
TEST_F(RequestProxyWire, ARequestCutOnAKeptConnectionIsNeverSentAgain) {
  sign_in();
  serve("/v1/registration/options");
  EXPECT_EQ(call("/v1/registration/options"), R"({"ok":true})");
  ASSERT_EQ(connections_once(1).size(), 1u);
  serve("/v1/t2med/wallet/settings", {{"cut", "before"}});
  EXPECT_EQ(call("/v1/t2med/wallet/settings", Json::object()), "wallet_outcome_unknown");
  const Json requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/v1/t2med/wallet/settings");
  EXPECT_TRUE(permit_free());
}

TEST_F(RequestProxyWire, RefusedAnswersAreMappedWithTheCodeWhereItCounts) {
  sign_in();
  serve("/v1/t2med/wallet/checkout", {{"status", 404}, {"body", {{"error", "wallet_topup_pending"}}}});
  serve("/v1/t2med/practice", {{"status", 409}, {"body", {{"error", "wallet_topup_pending"}}}});
  EXPECT_EQ(call("/v1/t2med/wallet/checkout", Json::object()), "wallet_topup_pending");
  EXPECT_EQ(call("/v1/t2med/practice"), "Daten wurden zwischenzeitlich geändert. Bitte neu laden.");
}

TEST_F(RequestProxyWire, EachPathRunsIntoItsOwnTimeLimit) {
  struct Case {
    const char* path;
    const char* result;
  };
  // All limits divided by 100: 28 s → 280 ms, 30 s → 300 ms, 90 s → 900 ms, 300 s → 3 s; every
  // server answers after 600 ms.
  const Case cases[] = {
      {"/v1/t2med/site-settings/sender?site=s_1", kUnreachable},
      {"/v1/t2med/summary", kUnreachable},
      {"/v1/t2med/backups/status", R"({"ok":true})"},
      {"/v1/t2med/invoices/batch-preview", R"({"ok":true})"},
  };
  scale_ = TimeScale{.divisor = 100};
  sign_in();
  for (const auto& c : cases) {
    const std::string path = c.path;
    serve(path.substr(0, path.find('?')), {{"status", 200}, {"body", {{"ok", true}}}, {"delayMs", 600}});
    std::optional<json::Record> data;
    if (path == "/v1/t2med/invoices/batch-preview") data = Json::object();
    EXPECT_EQ(call(path, data), c.result) << path;
  }
}

TEST_F(RequestProxyWire, ReplyBodiesAreCutAt64MiB) {
  serve("/v1/registration/options", {{"status", 200}, {"stringBodyBytes", kMaxReplyBodyBytes}});
  auto answer = start("/v1/registration/options");
  ASSERT_EQ(answer.wait_for(kAnswerGuard), std::future_status::ready);
  const auto whole = answer.get();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->get_ref<const std::string&>().size(), kMaxReplyBodyBytes - 2);

  serve("/v1/registration/options", {{"status", 200}, {"stringBodyBytes", kMaxReplyBodyBytes + 1}});
  EXPECT_EQ(call("/v1/registration/options"), "Serverantwort ungültig.");
}

TEST_F(RequestProxyWire, RegisteredAnswerMarksTheSavedConnection) {
  serve("/v1/registration/connector-status", {{"status", 200}, {"body", {{"registered", true}}}});
  EXPECT_EQ(call("/v1/registration/connector-status"), R"({"registered":true})");
  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->onboarding_completed);
}

// Requests wait on the transfer loop, not on the runtime's workers: more slow requests than
// there are workers still leave room for a quick one of another command.
TEST_F(RequestProxyWire, SlowRequestsDoNotHoldBackAnotherCommand) {
  const std::size_t slow_count = 2 * std::max<std::size_t>(4, std::thread::hardware_concurrency()) + 2;
  serve("/v1/registration/options",
        {{"status", 200}, {"body", {{"slow", true}}}, {"delayMs", 3000}, {"times", slow_count}});
  serve("/v1/t2med/practice", {{"status", 200}, {"body", {{"quick", true}}}});

  std::vector<std::future<Result<json::Record>>> slow;
  std::vector<Task<void>> started;
  for (std::size_t i = 0; i < slow_count; ++i) {
    auto promise = std::make_shared<std::promise<Result<json::Record>>>();
    slow.push_back(promise->get_future());
    // As the dispatcher runs a command: its body as a task on the runtime.
    started.push_back(runtime_.spawn([this, promise] {
      connector_request("/v1/registration/options", std::nullopt,
                        [promise](Result<json::Record> result) { promise->set_value(std::move(result)); },
                        services());
    }));
  }
  for (auto& task : started) ASSERT_TRUE(task.join());

  auto quick_promise = std::make_shared<std::promise<Result<json::Record>>>();
  auto quick = quick_promise->get_future();
  runtime_.detach([this, quick_promise] {
    connector_request("/v1/t2med/practice", std::nullopt,
                      [quick_promise](Result<json::Record> result) { quick_promise->set_value(std::move(result)); },
                      services());
  });
  EXPECT_EQ(wait(quick), R"({"quick":true})");
  std::size_t slow_done = 0;
  for (auto& answer : slow) {
    if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) ++slow_done;
  }
  EXPECT_EQ(slow_done, 0u) << "the quick answer came after slow ones";
  for (auto& answer : slow) EXPECT_EQ(wait(answer), R"({"slow":true})");
}

}  // namespace
}  // namespace ordalo::connector
