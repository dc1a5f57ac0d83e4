// Ending the program while commands are still at work: the services go in order (new tasks
// refused, transfers abandoned, the runtime joined, then the rest), so no body that is still
// running meets a destroyed store, list or loop. Closing the window during a server search used
// to end in SIGSEGV inside the saved-connection read.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services.hpp"
#include "connector/store/connection_format.hpp"
#include "support/memory_credential_store.hpp"
#include "connector/proxy/request_proxy.hpp"
#include "browser_host.hpp"
#include "connector_fixture.hpp"

namespace ordalo::app {
namespace {

using namespace std::chrono_literals;
using connector::Connection;
using connector::DiscoveredConnector;
using testing::BrowserHost;

const std::string kEndpoint = "https://127.0.0.1:4004";
const std::string kToken(64, 'c');
constexpr int kHeldMs = 20'000;  // far longer than any shutdown may take

// A link of the test's own inside its network namespace (a veth pair, 10.99.7.1/24 on one end),
// so that the LAN search finds an interface and listens its full two seconds.
class SearchableNetwork {
 public:
  SearchableNetwork() {
    ip({"link", "add", "ord-v0", "type", "veth", "peer", "name", "ord-v1"});
    ip({"addr", "add", "10.99.7.1/24", "dev", "ord-v0"});
    ip({"link", "set", "ord-v1", "up"});
    ip({"link", "set", "ord-v0", "up"});
  }
  ~SearchableNetwork() { ip({"link", "del", "ord-v0"}); }
  SearchableNetwork(const SearchableNetwork&) = delete;
  SearchableNetwork& operator=(const SearchableNetwork&) = delete;

 private:
  static void ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    const auto ended = testing::run_to_end(args, testing::environment_with({}), 10s);
    EXPECT_TRUE(ended && ended->exit_code == 0) << args[1] << " " << args[2] << ": "
                                                 << (ended ? ended->err : ended.error());
  }
};

class ShutdownInFlight : public testing::ConnectorWorld {
 protected:
  // Holds the simulator's answers to `path` so that the request stays in flight.
  void hold(const std::string& path) {
    simulator().script({{"path", path}, {"status", 200}, {"body", {{"ok", true}}}, {"delayMs", kHeldMs}});
  }
  bool received(const std::string& path) {
    for (const auto& request : simulator().requests()) {
      if (request["path"] == path) return true;
    }
    return false;
  }
  void wait_until_received(const std::string& path) {
    for (int tries = 0; tries < 500 && !received(path); ++tries) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(received(path)) << path << " never reached the simulator";
  }
};

// The real program (the browser host runs the product's dispatcher and services) is ended while
// `discover_connectors` waits for this PC's server and the LAN search listens for replies. The
// search outlived the exit, and its command then read the saved connection through a lock
// already destroyed: SIGSEGV.
TEST_F(ShutdownInFlight, TheProgramEndsCleanlyWhileAServerSearchRuns) {
  const SearchableNetwork network;
  trust_file(simulator().ca_pem());
  hold("/health");
  std::string why;
  auto host = BrowserHost::start(why);
  ASSERT_TRUE(host) << why;

  auto search = std::async(std::launch::async, [&host] { return host->invoke("discover_connectors"); });
  ASSERT_NO_FATAL_FAILURE(wait_until_received("/health"));
  const auto ended = host->close(15s);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  search.wait();
}

// The services themselves, with a LAN search, a health check and a proxied request in flight:
// shutdown returns without waiting for the held answers, the search finishes against live
// objects, and the commands whose server exchanges were abandoned are dropped (their callers
// hear so).
TEST_F(ShutdownInFlight, ServicesShutDownInOrderWithWorkInFlight) {
  trust_file(simulator().ca_pem());
  hold("/health");
  hold("/v1/t2med/practice");
  auto* memory = new connector::MemoryCredentialStore;
  memory->put_text(connector::write_connection_json({.endpoint = kEndpoint, .token = kToken, .ca_pem = simulator().ca_pem()}));
  auto services = std::make_unique<Services>(std::unique_ptr<connector::CredentialStore>(memory),
                                             std::make_unique<Runtime>(2, 4));

  std::promise<void> search_started;
  std::promise<void> search_may_end;
  std::promise<void> search_ended;
  auto discovery = services->discovery();
  discovery.search_lan = [&](std::string_view) -> Result<std::vector<DiscoveredConnector>> {
    search_started.set_value();
    // A real search listens for about two seconds; this one until the other requests are out.
    search_may_end.get_future().wait();
    search_ended.set_value();
    return std::vector<DiscoveredConnector>{};
  };
  auto searched = std::make_shared<std::promise<Result<json::Record>>>();
  auto search_answer = searched->get_future();
  services->runtime().detach(
      [discovery, searched = std::move(searched)]() mutable {
        connector::discover_connectors(discovery, [searched = std::move(searched)](Result<json::Record> answer) {
          searched->set_value(std::move(answer));
        });
      },
      Pool::Blocking);

  auto proxied = std::make_shared<std::promise<Result<json::Value>>>();
  auto proxied_answer = proxied->get_future();
  // The answer alone holds the promise, so that dropping the answer breaks it.
  services->runtime().detach([&services, proxied = std::move(proxied)]() mutable {
    connector::connector_request(
        "/v1/t2med/practice", std::nullopt,
        [proxied = std::move(proxied)](Result<json::Value> answer) { proxied->set_value(std::move(answer)); },
        services->proxy());
  });

  search_started.get_future().wait();
  wait_until_received("/health");
  wait_until_received("/v1/t2med/practice");
  // Released whatever came, so that no thread waits on it once the test has gone.
  search_may_end.set_value();
  ASSERT_FALSE(HasFatalFailure());
  search_ended.get_future().wait();

  const auto started = std::chrono::steady_clock::now();
  services->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "shutdown waited for the held answers";

  // The search had ended; its answer waited for this PC's server, whose health check was
  // abandoned, so the answer was dropped unsent.
  ASSERT_EQ(search_answer.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(search_answer.get(), std::future_error);
  // The proxied request was dropped unanswered.
  ASSERT_EQ(proxied_answer.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(proxied_answer.get(), std::future_error);

  // Work handed in after shutdown is refused, not run against what is about to go.
  bool ran = false;
  services->runtime().detach([&ran] { ran = true; });
  services.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ordalo::app
