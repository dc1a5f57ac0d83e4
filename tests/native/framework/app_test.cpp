// The application core against a backend that only records: command routing, replies from other
// threads, run events, exit codes and start errors, without a window system.

#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "support/fake_backend.hpp"

namespace ordalo::framework {
namespace {

using testing::BackendRecord;
using testing::FakeBackend;

// Builds the context each test starts from: a single window labelled main, which is the label used
// below by page calls, window lookups and close requests.
AppContext context_with_main_window() {
  AppContext context;
  context.identifier = "ordalo.app-test";
  WindowConfig main;
  main.label = "main";
  main.url = "start.html";
  main.title = "Ordalo · Nachricht";
  context.windows.push_back(main);
  return context;
}

// The handler claims three names and returns false for any other, so the App answers "Inline"
// itself with a not-found rejection; "inline" is claimed, so names are matched case-sensitively.
// The loop ends once five answers are recorded, and one of them is the worker's.
TEST(FrameworkApp, RoutesCommandsAndDeliversEveryAnswerOnTheMainThread) {
  BackendRecord record;
  auto backend = std::make_unique<FakeBackend>(record);
  FakeBackend& fake = *backend;
  std::vector<std::string> handled;
  std::thread worker;

  Builder builder;
  builder
      .on_command([&](CommandCall& call) {
        handled.push_back(call.name + " from " + call.window);
        if (call.name == "inline") {
          call.reply.resolve("sofort");
        } else if (call.name == "task") {
          // The reply is moved into the worker, so this answer is given from another thread; the
          // checks below require it to reach the backend on the main thread all the same.
          worker = std::thread([reply = std::move(call.reply)]() mutable { reply.reject("später abgelehnt"); });
        } else if (call.name == "forgotten") {
          // taken but never answered
        } else {
          // Returning false hands the call back to the App, which rejects it with the not-found
          // text.
          return false;
        }
        // The call counts as taken. The untouched "forgotten" reply still ends in the
        // dropped-without-answer rejection listed below.
        return true;
      })
      .on_run_event([&](App& app, const RunEvent& event) {
        // Checked after each loop pass rather than in the handler, because the worker's rejection
        // may only arrive several passes after setup.
        if (event.kind == RunEvent::Kind::LoopPassDone && record.answers.size() == 5) {
          app.exit(0);
        }
      })
      .setup([&](App&) -> Result<void> {
        // The calls are queued during setup, before the loop runs. The plugin: name is expected to
        // skip the handler and still be answered.
        for (const char* name : {"inline", "task", "forgotten", "Inline", "plugin:event|listen"}) {
          fake.page_calls("main", name);
        }
        return {};
      });
  const auto main_thread = std::this_thread::get_id();
  const auto code = builder.run(context_with_main_window(), std::move(backend));
  // The join comes after run, because the worker thread may not have ended yet even though its
  // answer was delivered.
  worker.join();

  ASSERT_EQ(code, 0);
  EXPECT_EQ(handled, (std::vector<std::string>{"inline from main", "task from main", "forgotten from main",
                                               "Inline from main"}))
      << "plugin: names never reach the application's handler";
  std::vector<std::string> answers;
  for (const auto& answer : record.answers) {
    EXPECT_EQ(answer.thread, main_thread);
    answers.push_back(answer.outcome ? json::write(*answer.outcome) : "rejected: " + answer.outcome.error());
  }
  std::sort(answers.begin(), answers.end());  // the worker's answer may come at any point
  EXPECT_EQ(answers, (std::vector<std::string>{R"("sofort")", "rejected: Command Inline not found",
                                               "rejected: Command plugin:event|listen not found",
                                               "rejected: command dropped without answer",
                                               "rejected: später abgelehnt"}));
  // The backend is stopped once the loop has ended.
  EXPECT_TRUE(record.stopped);
}

// App is a handle that can be copied into a worker. Of two exit calls, only the first code reaches
// run's result and the ExitRequested event.
TEST(FrameworkApp, ExitFromAWorkerEndsTheLoopWithTheFirstCode) {
  BackendRecord record;
  std::vector<RunEvent::Kind> events;
  int requested_code = 0;
  std::thread worker;

  Builder builder;
  builder
      .on_run_event([&](App&, const RunEvent& event) {
        events.push_back(event.kind);
        if (event.kind == RunEvent::Kind::ExitRequested) {
          requested_code = event.exit_code;
        }
      })
      .setup([&](App& app) -> Result<void> {
        worker = std::thread([app] {
          app.exit(42);
          // This second request changes neither the returned code nor the code reported in
          // ExitRequested.
          app.exit(3);
        });
        return {};
      });
  const auto code = builder.run(context_with_main_window(), std::make_unique<FakeBackend>(record));
  worker.join();

  ASSERT_EQ(code, 42);
  EXPECT_EQ(requested_code, 42);
  // Other kinds of event may come between Ready and ExitRequested, so only the first and last are
  // checked.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), RunEvent::Kind::Ready);
  EXPECT_EQ(events.back(), RunEvent::Kind::ExitRequested);
}

TEST(FrameworkApp, ClosingTheLastWindowEndsWithZero) {
  BackendRecord record;
  auto backend = std::make_unique<FakeBackend>(record);
  FakeBackend& fake = *backend;
  Builder builder;
  builder.setup([&](App& app) -> Result<void> {
    // post queues the close for the loop, so it happens after setup returns. Closing the only
    // window ends run with 0 without any exit call.
    app.post([&] { fake.user_closes("main"); });
    return {};
  });
  EXPECT_EQ(builder.run(context_with_main_window(), std::move(backend)), 0);
}

TEST(FrameworkApp, StartErrorsAreReportedWithTheirDescription) {
  BackendRecord record;
  Builder failing_setup;
  // run returns the setup error as its error instead of an exit code.
  failing_setup.setup([](App&) -> Result<void> { return fail("Fenster nicht erstellt"); });
  const auto setup_error = failing_setup.run(context_with_main_window(), std::make_unique<FakeBackend>(record));
  ASSERT_FALSE(setup_error.has_value());
  EXPECT_EQ(setup_error.error(), "Fenster nicht erstellt");
  // A failed setup still leaves the backend stopped.
  EXPECT_TRUE(record.stopped);

  Builder no_display;
  const auto start_error =
      no_display.run(context_with_main_window(), std::make_unique<FakeBackend>(record, "no display"));
  ASSERT_FALSE(start_error.has_value());
  EXPECT_EQ(start_error.error(), "no display");
}

TEST(FrameworkApp, WindowsStateEventsAndTasksThroughTheHandle) {
  struct Counter {
    int value = 0;
  };
  BackendRecord record;
  std::optional<App> kept;
  Result<void> from_worker;
  std::string duplicate_error;
  std::optional<std::string> title_after;

  Builder builder;
  // manage stores a single Counter starting at 41. setup and the handle kept after the loop both
  // reach it through state<Counter>(), so reading 42 afterwards shows that they share it.
  builder.manage<Counter>(Counter{41})
      .updater()
      .setup([&](App& app) -> Result<void> {
        // A copy of the handle kept beyond run, used to check what it still permits after the
        // loop.
        kept = app;
        app.state<Counter>().value += 1;
        auto main = app.window("main");
        if (!main) {
          return fail("main missing");
        }
        // The window handle can be copied into a thread, but a window operation there returns an
        // error instead of acting. The join makes sure from_worker is set before the checks.
        std::thread([&from_worker, window = *main] { from_worker = window.set_title("vom Worker"); }).join();
        (void)main->set_title("Ordalo · Dashboard");
        title_after = main->title().value_or("?");
        WindowConfig duplicate;
        duplicate.label = "main";
        // A second window labelled main is refused without reaching the backend, so
        // record.requests stays at one entry.
        auto created = app.create_window(duplicate);
        duplicate_error = created ? "created" : created.error();
        // The fake backend records each emit as the event name followed by its payload.
        app.emit("norvi-gdt", 7);
        app.exit(0);
        return {};
      });
  ASSERT_EQ(builder.run(context_with_main_window(), std::make_unique<FakeBackend>(record)), 0);

  EXPECT_EQ(kept->state<Counter>().value, 42);
  EXPECT_NE(kept->updater(), nullptr);
  // Asking for the state of a type that was never managed throws std::logic_error.
  EXPECT_THROW(kept->state<std::string>(), std::logic_error);
  EXPECT_EQ(from_worker.error(), "window operations run on the main thread only");
  EXPECT_EQ(title_after, "Ordalo · Dashboard");
  EXPECT_EQ(duplicate_error, "a window labelled main already exists");
  EXPECT_EQ(record.emitted, std::vector<std::string>{"norvi-gdt 7"});
  EXPECT_EQ(record.requests.size(), 1u) << "the refused request never reached the backend";

  // After the loop: nothing more is accepted, and a refused task is destroyed, not kept.
  auto held = std::make_shared<int>(0);
  // After the loop, post returns false and destroys the task at once, so the captured pointer's
  // use count falls back to one.
  EXPECT_FALSE(kept->post([held] {}));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(kept->window("main").has_value());
}

}  // namespace
}  // namespace ordalo::framework
