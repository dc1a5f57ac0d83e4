/*
 * Runs a self-test of the single-instance hand-over. The first process opens a minimised window
 * and prints a ready line once a loop pass sees it minimised. When a second process hands over
 * matching arguments, it brings the window forward and measures on each loop pass until the focus
 * holds or time runs out. A watcher thread wakes the loop every 50 ms and ends the run after 25 s.
 * The start callback, the loop handler and the watcher share one SmokeState under its mutex, and
 * `finished` ends every later report.
 */
#include "app/gdt_ipc_smoke.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "core/json.hpp"
#include "framework/app.hpp"
#include "ordalo_web_assets.hpp"

namespace ordalo::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWatcherTime = std::chrono::seconds(25);
constexpr auto kWatcherPeriod = std::chrono::milliseconds(50);
constexpr std::uint64_t kStableFocusMs = 200;
constexpr std::uint64_t kGiveUpMs = 4000;
constexpr int kExitTimedOut = 3;
constexpr int kExitStartFailed = 101;

// arrived_at marks the hand-over; focus_since marks the start of the current unbroken focus and is
// reset whenever focus breaks or its query fails.
struct SmokeState {
  std::mutex mutex;
  std::optional<Clock::time_point> arrived_at;
  std::optional<Clock::time_point> focus_since;
  bool commands_ok = false;
  bool focused_in_callback = false;
  bool ready_reported = false;
  bool finished = false;
};

// One JSON line per report, flushed at once so that a reading harness gets it even if the process
// exits right after.
void write_line(const json::Value& line) {
  const std::string text = json::write(line) + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void watch(framework::App app, std::shared_ptr<SmokeState> state) {
  const auto deadline = Clock::now() + kWatcherTime;
  while (true) {
    std::this_thread::sleep_for(kWatcherPeriod);
    {
      std::lock_guard hold(state->mutex);
      // The lock is held only for this check, not during the sleep or the post.
      if (state->finished) return;
    }
    // Also fires after a hand-over if no verdict has been written by then, which exits with 3.
    if (Clock::now() >= deadline) {
      app.exit(kExitTimedOut);
      return;
    }
    // An empty task makes the loop pass once more, so the run-event handler measures again.
    if (!app.post([] {})) return;
  }
}

void on_loop_pass(framework::App& app, const std::string& nonce, SmokeState& state) {
  std::lock_guard hold(state.mutex);
  if (state.finished) return;
  auto window = app.window("main");

  if (!state.ready_reported) {
    // A failed minimised query counts as not minimised, so the ready line waits for a later pass.
    if (window && window->is_minimized().value_or(false)) {
      state.ready_reported = true;
      write_line({{"initialMinimized", true}, {"kind", "norvi-gdt-ipc-ready"}, {"nonce", nonce}, {"schemaVersion", 2}});
    }
    return;
  }
  if (!state.arrived_at) return;

  const auto now = Clock::now();
  Result<bool> visible_answer = window ? window->is_visible() : fail("no window");
  Result<bool> minimized_answer = window ? window->is_minimized() : fail("no window");
  Result<bool> focus_answer = window ? window->is_focused() : fail("no window");
  const bool visible = visible_answer.value_or(false);
  // Restored needs a real answer of not minimised; a failed query counts as not restored.
  const bool restored = minimized_answer.has_value() && !*minimized_answer;

  bool focused = false;
  std::uint64_t stable_ms = 0;
  // A failed focus query breaks the stable run and reports not focused.
  if (!focus_answer) {
    state.focus_since.reset();
  } else if (restored && visible && *focus_answer) {
    focused = true;
    if (!state.focus_since) state.focus_since = now;
    stable_ms = whole_milliseconds(*state.focus_since, now);
  } else {
    focused = *focus_answer;
    state.focus_since.reset();
  }

  const std::uint64_t elapsed_ms = whole_milliseconds(*state.arrived_at, now);
  // With commands delivered and focus held 250 ms at 1200 ms elapsed, the run passes and the
  // verdict is written. With focus held 120 ms at 800 ms, the next line returns to measure again.
  // From 4000 ms on, or when the commands failed, the verdict is written with passed false.
  const bool passed = state.commands_ok && stable_ms >= kStableFocusMs && elapsed_ms < kGiveUpMs;
  if (state.commands_ok && !passed && elapsed_ms < kGiveUpMs) return;

  write_line({
      {"commandsOk", state.commands_ok},
      {"elapsedMs", elapsed_ms},
      {"focused", focused},
      {"focusedInCallback", state.focused_in_callback},
      {"kind", "norvi-gdt-ipc"},
      {"nonce", nonce},
      {"passed", passed},
      {"phase", "post-event-loop"},
      {"providerCommands", false},
      {"realImports", 0},
      {"restored", restored},
      {"schemaVersion", 2},
      {"stableFocusMs", stable_ms},
      {"visible", visible},
  });
  // Set under the lock, so the watcher, later passes and late hand-overs all stop.
  state.finished = true;
  app.exit(passed ? 0 : 1);
}

void on_hand_over(framework::App& app, const std::vector<std::string>& args, const std::string& nonce,
                  SmokeState& state) {
  // Only an argument list of exactly four items, with the flag, this nonce and "second", counts;
  // any other second start is ignored.
  if (args.size() != 4 || args[1] != "--gdt-ipc-smoke" || args[2] != nonce || args[3] != "second") return;
  std::lock_guard hold(state.mutex);
  // The hand-over is taken once, and only after the ready line was printed.
  if (!state.ready_reported || state.arrived_at || state.finished) return;
  if (auto window = app.window("main")) {
    auto forward = bring_window_forward(*window);
    state.commands_ok = forward.delivered;
    state.focused_in_callback = forward.focused;
  } else {
    state.commands_ok = false;
    state.focused_in_callback = false;
  }
  state.arrived_at = Clock::now();
  state.focus_since.reset();
}

}  // namespace

std::uint64_t whole_milliseconds(Clock::time_point from, Clock::time_point to) {
  // An unsigned cast of a negative count would wrap, so a reversed pair gives 0.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

int run_gdt_ipc_smoke(const std::string& nonce) {
  framework::AppContext context = create_app_context(web_assets());
  // The nonce in the identifier gives each run its own identifier.
  context.identifier = "de.norvi.qa.gdt." + nonce;
  // No configured window is created; setup makes its own small one.
  for (auto& entry : context.windows) entry.create = false;
  auto state = std::make_shared<SmokeState>();

  framework::Builder builder;
  builder
      .single_instance([nonce, state](framework::App& app, std::vector<std::string> args, std::string) {
        on_hand_over(app, args, nonce, *state);
      })
      .setup([state](framework::App& app) -> Result<void> {
        framework::WindowConfig window;
        window.label = "main";
        window.url = "about:blank";
        window.title = "Ordalo · isolierte GDT-Prüfung";
        window.size = {320, 200};
        auto created = app.create_window(window);
        if (!created) return fail(created.error());
        auto minimized = created->minimize();
        if (!minimized) return fail(minimized.error());
        // The watcher holds its own app handle and a share of the state; it is detached and ends
        // on finished, the deadline or a refused post.
        std::thread(watch, app, state).detach();
        return {};
      })
      .on_run_event([nonce, state](framework::App& app, const framework::RunEvent& event) {
        if (event.kind == framework::RunEvent::Kind::LoopPassDone) on_loop_pass(app, nonce, *state);
      });
  auto exit_code = builder.run(std::move(context));
  if (!exit_code) {
    // A failed start exits with 101, apart from the test's own 0, 1 and 3.
    std::fputs(("GDT IPC acceptance failed: " + exit_code.error() + "\n").c_str(), stderr);
    return kExitStartFailed;
  }
  return *exit_code;
}

}  // namespace ordalo::app
