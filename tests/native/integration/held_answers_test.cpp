// A server that takes its time holds no worker of the program: every server call runs on the
// transfer loop, so commands that wait for a slow server leave the task workers to the others.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "browser_host.hpp"
#include "connector_fixture.hpp"

namespace ordalo::connector {
namespace {

using namespace std::chrono_literals;
using testing::BrowserHost;

const std::string kHeldServerToken(64, '7');
// Inside the health check's 750 ms, with room for the connects' TLS handshakes on a busy
// machine; long enough that a status call queued behind waiting connects would show.
constexpr int kHealthDelayMs = 400;

class HeldServerAnswers : public testing::ConnectorWorld {
 protected:
  int health_requests_received() const {
    const auto received = simulator().requests();
    return static_cast<int>(std::ranges::count_if(received, [](const auto& request) { return request["path"] == "/health"; }));
  }
};

// More connects than the program has task workers, each waiting for this PC's slow health
// answer, and then a status call: it answers before any connect does, and every connect then
// answers as well. When connects held their worker in a waiting send, the status call queued
// behind them and answered only after the first connects had ended.
TEST_F(HeldServerAnswers, ConnectsWaitingForTheServerLeaveTheWorkersFree) {
  trust_file(simulator().ca_pem());
  service_token(kHeldServerToken);
  simulator().accept_tokens({kHeldServerToken});
  // More than the task workers of the program's runtime, but fewer than the browser host's 16
  // server threads, each of which one waiting call holds.
  const int task_workers = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
  const int connects = std::min(task_workers + 4, 14);
  simulator().script({{"path", "/health"},
                      {"body", {{"service", "norvi-connector"}, {"ok", true}}},
                      {"delayMs", kHealthDelayMs},
                      {"times", connects}});
  std::string why;
  auto host = BrowserHost::start(why);
  ASSERT_TRUE(host) << why;
  ASSERT_EQ(host->invoke("disconnect_connector"), R"({"value":null})") << "the status starts from nothing saved";

  std::vector<std::future<std::string>> connecting;
  for (int i = 0; i < connects; ++i) {
    connecting.push_back(std::async(std::launch::async, [&host] {
      return host->invoke("connect_connector", R"({"id":"https://127.0.0.1:4004"})");
    }));
  }
  for (int tries = 0; tries < 200 && health_requests_received() == 0; ++tries) std::this_thread::sleep_for(5ms);
  ASSERT_GT(health_requests_received(), 0) << "no connect reached the server";

  EXPECT_EQ(host->invoke("connector_status"), R"({"value":null})");
  int answered_before_status = 0;
  for (auto& connect : connecting) answered_before_status += connect.wait_for(0s) == std::future_status::ready;
  EXPECT_EQ(answered_before_status, 0) << "the status call waited for connects to end";

  for (auto& connect : connecting) {
    const std::string answer = connect.get();
    EXPECT_NE(answer.find(R"("id":"https://127.0.0.1:4004")"), std::string::npos) << answer;
  }
  EXPECT_EQ(health_requests_received(), connects);
  EXPECT_EQ(host->close(15s).exit_code, 0);
}

}  // namespace
}  // namespace ordalo::connector
