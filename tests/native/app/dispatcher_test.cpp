// The desktop-command dispatcher through the application core and a recording backend: which
// names it takes, on which thread each command answers, what the page gets back, and the window
// requests of `set_desktop_mode`.

#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/desktop_app.hpp"
#include "app/desktop_state.hpp"
#include "app/generated_context.hpp"
#include "support/answer_value.hpp"
#include "support/memory_credential_store.hpp"
#include "support/fake_backend.hpp"

namespace ordalo::app {
namespace {

using testing::BackendRecord;
using testing::FakeBackend;

// Every desktop command of the system and how its body runs. The program's table may not yet
// hold them all; whatever it holds must stand here with the same name and kind.
struct SystemCommand {
  std::string_view name;
  Runs runs;
};
constexpr SystemCommand kSystemCommands[] = {
    {"queue_sms", Runs::Inline},
    {"desktop_status", Runs::Inline},
    {"set_desktop_mode", Runs::Inline},
    {"open_stripe_checkout", Runs::Inline},
    {"linux_desktop_status", Runs::Inline},
    {"linux_desktop_continue", Runs::Inline},
    {"linux_desktop_install", Runs::Task},
    {"fhir_deep_link_status", Runs::Inline},
    {"fhir_read_context", Runs::Task},
    {"connector_request", Runs::Task},
    {"connector_status", Runs::Task},
    {"import_connector", Runs::Task},
    {"connect_connector", Runs::Task},
    {"discover_connector_at", Runs::TaskWithPool},
    {"discover_connectors", Runs::TaskWithPool},
    {"disconnect_connector", Runs::TaskWithPool},
    {"chart_status", Runs::Task},
    {"chart_select_site", Runs::Task},
    {"chart_switch", Runs::Task},
    {"chart_login", Runs::Task},
    {"patient_context", Runs::Task},
    {"gdt_status", Runs::Inline},
    {"gdt_clear", Runs::Inline},
    {"consume_gdt_import", Runs::TaskWithPool},
    {"configure_gdt_launch", Runs::Task},
    {"save_avv_pdf", Runs::TaskWithPool},
    {"save_contract_pdf", Runs::TaskWithPool},
    {"open_contract_document", Runs::Inline},
    {"taskbar_pin", Runs::Task},
    {"taskbar_status", Runs::Task},
    {"taskbar_dismiss", Runs::Task},
    {"attempt_journal", Runs::TaskWithPool},
};

TEST(Dispatcher, CommandTableFollowsTheSystemTable) {
  std::set<std::string_view> listed;
  for (const CommandEntry& entry : command_table()) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(listed.insert(entry.name).second) << "listed twice";
    const auto* system = std::ranges::find(kSystemCommands, entry.name, &SystemCommand::name);
    ASSERT_NE(system, std::ranges::end(kSystemCommands)) << "not a desktop command of the system";
    EXPECT_EQ(entry.runs, system->runs);
  }
  for (std::string_view name :
       {"queue_sms", "desktop_status", "set_desktop_mode", "open_stripe_checkout", "linux_desktop_status",
        "linux_desktop_continue", "linux_desktop_install", "fhir_deep_link_status", "fhir_read_context",
        "connector_status", "disconnect_connector", "connector_request", "import_connector",
        "connect_connector", "discover_connector_at", "discover_connectors", "taskbar_status", "taskbar_pin",
        "taskbar_dismiss", "attempt_journal"}) {
    EXPECT_TRUE(listed.contains(name)) << name << " is missing";
  }
}

// --- A page of one window calling commands through the real application core ---------------

struct PageCall {
  std::string name;
  json::Value args = json::Value::object();
};

struct Scenario {
  std::vector<PageCall> calls;
  std::string window = "main";         // label of the configured window the page lives in
  std::set<std::size_t> refused{};     // window request kinds the toolkit refuses
  bool poisoned_state = false;
  bool task_workers_busy = false;      // the runtime's only task worker is held for the whole run
};

// What each call got, in call order, and every window request in the order it was made.
struct PageRun {
  std::vector<std::string> answers;      // "resolved <json>" or "rejected <text>"
  std::vector<std::string> answered_on;  // "main" or "worker": where the answer was given
  std::vector<std::string> requests;
};

template <class Request>
std::size_t kind_of() {
  return framework::WindowRequest(Request{}).index();
}

std::string in_words(const Result<json::Record>& outcome) {
  return outcome ? "resolved " + json::write(*outcome) : "rejected " + outcome.error();
}

const framework::AssetTable kNoAssets{};

// Runs the normal start's setup hook and dispatcher over the recording backend, makes the
// scenario's calls from the setup hook and ends the run once every answer reached the page.
PageRun run_page(const Scenario& scenario) {
  constexpr int kHung = 124;
  BackendRecord record;
  auto backend = std::make_unique<FakeBackend>(record);
  FakeBackend& fake = *backend;
  fake.refuse(scenario.refused);
  framework::AppContext context = generated_context(kNoAssets);
  context.windows.front().label = scenario.window;

  PageRun run;
  run.answers.resize(scenario.calls.size());
  run.answered_on.resize(scenario.calls.size());
  std::mutex answered;  // task bodies answer from runtime workers
  std::thread::id main_thread;
  std::size_t next_call = 0;
  std::optional<std::jthread> guard;

  Services services(std::make_unique<connector::MemoryCredentialStore>(), std::make_unique<Runtime>(1, 2));
  std::promise<void> release_worker;
  if (scenario.task_workers_busy) {
    services.runtime().detach([held = release_worker.get_future().share()] { held.wait(); });
  }
  framework::Builder builder;
  builder.manage<DesktopState>()
      .setup([&, setup = setup_app({"norvi-client"}, services, no_update_check())](framework::App& app) mutable -> Result<void> {
        main_thread = std::this_thread::get_id();
        // Ends a run whose answers never all arrive, instead of hanging the test.
        guard.emplace([app](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any woken;
          std::unique_lock lock(mutex);
          woken.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
          if (!stop.stop_requested()) app.exit(kHung);
        });
        auto ready = setup(app);
        if (!ready) return ready;
        if (scenario.poisoned_state) app.state<DesktopState>().poison_for_test();
        for (const PageCall& call : scenario.calls) fake.page_calls(scenario.window, call.name, call.args);
        return {};
      })
      .on_command([&](framework::CommandCall& call) {
        // Notes where the answer is given before it travels on to the page.
        framework::Reply to_page = std::move(call.reply);
        call.reply = framework::Reply([&, index = next_call++, to_page = std::move(to_page)](
                                          Result<framework::Answer> outcome) mutable {
          {
            std::lock_guard lock(answered);
            run.answers[index] = in_words(testing::answer_value(outcome));
            run.answered_on[index] = std::this_thread::get_id() == main_thread ? "main" : "worker";
          }
          to_page.pass_on(std::move(outcome));
        });
        return dispatch_command(call, services);
      })
      .on_run_event([&](framework::App& app, const framework::RunEvent& event) {
        if (event.kind == framework::RunEvent::Kind::LoopPassDone && record.answers.size() == scenario.calls.size()) {
          app.exit(0);
        }
      });
  const auto code = builder.run(std::move(context), std::move(backend));
  guard.reset();
  release_worker.set_value();
  EXPECT_EQ(code, 0) << "not every call was answered";
  for (const auto& request : record.requests) run.requests.push_back(testing::describe(request));
  return run;
}

TEST(Dispatcher, AnswersOfTheShellCommandsAndWhereTheyAreGiven) {
  struct Case {
    PageCall call;
    std::string answer;
    std::string answered_on;
  };
  const Case cases[] = {
      {{"DESKTOP_STATUS"}, "rejected Command DESKTOP_STATUS not found", "main"},
      {{"desktop_status"},
       R"(resolved {"phase":"current","message":"Ordalo ist aktuell.","version":"26.12.3",)"
       R"("platform":"linux","downloaded":0,"total":null})",
       "main"},
      {{"set_desktop_mode", {{"dashboard", "true"}}},
       "rejected invalid args `dashboard` for command `set_desktop_mode`: invalid type: string \"true\", "
       "expected a boolean",
       "main"},
      {{"set_desktop_mode", {{"app", true}}}, "rejected command set_desktop_mode missing required key dashboard",
       "main"},
      {{"queue_sms", {{"message", "Termin morgen"}}}, "rejected command queue_sms missing required key recipient",
       "main"},
      {{"queue_sms", {{"recipient", "+49301234567"}}}, "rejected command queue_sms missing required key message",
       "main"},
      {{"queue_sms", {{"recipient", "+49301234567"}, {"message", "Termin morgen"}}},
       "rejected SMS-Versand noch nicht freigegeben. Keine Nachricht gesendet.", "main"},
      {{"open_stripe_checkout", {{"url", 7}}},
       "rejected invalid args `url` for command `open_stripe_checkout`: invalid type: integer `7`, expected a string",
       "main"},
      {{"open_stripe_checkout", {{"url", "http://checkout.stripe.com/c/pay"}}},
       "rejected Checkout-Link nicht freigegeben.", "main"},
      {{"linux_desktop_status"}, R"(resolved {"available":false})", "main"},
      {{"linux_desktop_continue"}, "rejected linux_desktop_unavailable", "main"},
      {{"linux_desktop_install"}, "rejected linux_desktop_unavailable", "worker"},
      {{"fhir_deep_link_status"}, "rejected fhir_deep_link_disabled", "main"},
      {{"fhir_read_context"}, "rejected fhir_deep_link_disabled", "worker"},
  };
  Scenario scenario;
  for (const Case& c : cases) scenario.calls.push_back(c.call);
  const PageRun run = run_page(scenario);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].call.name + " " + json::write(cases[i].call.args));
    EXPECT_EQ(run.answers[i], cases[i].answer);
    EXPECT_EQ(run.answered_on[i], cases[i].answered_on);
  }
  EXPECT_TRUE(run.requests.empty()) << "none of these calls may change a window";
}

// Bodies that wait on the disk or the network for seconds (the LAN search, a frozen keyring) run
// on the blocking pool: they answer even while every task worker is busy, and never on the main
// thread.
TEST(Dispatcher, PoolBodiesRunOnTheBlockingPool) {
  const PageRun run = run_page({.calls = {{"disconnect_connector"}}, .task_workers_busy = true});
  EXPECT_EQ(run.answers, std::vector<std::string>{"resolved null"});
  EXPECT_EQ(run.answered_on, std::vector<std::string>{"worker"});
}

TEST(Dispatcher, DesktopStatusOfAPoisonedStateIsUnavailable) {
  const PageRun run = run_page({.calls = {{"desktop_status"}}, .poisoned_state = true});
  EXPECT_EQ(run.answers, std::vector<std::string>{"rejected Status nicht verfügbar"});
}

TEST(Dispatcher, WindowModesSetTheMinimumBeforeTheSize) {
  const PageRun run = run_page({.calls = {{"set_desktop_mode", {{"dashboard", true}}},
                                          {"set_desktop_mode", {{"dashboard", false}}}}});
  EXPECT_EQ(run.answers, (std::vector<std::string>{"resolved null", "resolved null"}));
  // From the dashboard to the composer the minimum drops first, so the window may shrink.
  EXPECT_EQ(run.requests, (std::vector<std::string>{"min 800x600", "size 1200x820", "title Ordalo · Dashboard",
                                                     "min 560x680", "size 680x820", "title Ordalo · Nachricht"}));
}

TEST(Dispatcher, WindowModeStopsAtTheFirstRefusedStepAndKeepsEarlierChanges) {
  namespace request = framework::request;
  struct Case {
    std::string what;
    std::string window;
    std::set<std::size_t> refused;
    std::string answer;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"no window main", "nebenfenster", {}, "rejected Fenster nicht verfügbar.", {}},
      {"minimum refused", "main", {kind_of<request::SetMinSize>()}, "rejected Fenstergröße nicht geändert.",
       {"min 560x680"}},
      {"size refused", "main", {kind_of<request::SetSize>()}, "rejected Fenstergröße nicht geändert.",
       {"min 560x680", "size 680x820"}},
      {"title refused", "main", {kind_of<request::SetTitle>()}, "rejected Fenstertitel nicht geändert.",
       {"min 560x680", "size 680x820", "title Ordalo · Nachricht"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PageRun run = run_page(
        {.calls = {{"set_desktop_mode", {{"dashboard", false}}}}, .window = c.window, .refused = c.refused});
    EXPECT_EQ(run.answers, std::vector<std::string>{c.answer});
    EXPECT_EQ(run.requests, c.requests);
  }
}

}  // namespace
}  // namespace ordalo::app
