// Window requests against a real window manager (openbox under Xvfb): each step makes its
// requests once and then waits, pass by pass, until the window questions show the effect.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "gui_support.hpp"

namespace ordalo::framework {
namespace {

using testing::TempDir;
using testing::Watchdog;

// One scripted check: `act` makes the step's requests once on the window labelled `window`, then
// `reached` is polled on each loop pass until it holds; `name` only appears in failure texts.
struct Step {
  std::string window;  // label
  std::string name;
  std::function<Result<void>(const Window&)> act;
  std::function<bool(const Window&)> reached;
};

bool size_is(const Window& window, int width, int height) {
  // True only when the inner size is known and matches exactly; a size query with no answer counts
  // as not reached.
  const auto size = window.inner_size();
  return size && size->width == width && size->height == height;
}

std::string describe(const Window& window) {
  std::ostringstream out;
  const auto size = window.inner_size();
  // A query with no answer shows as false, -1 or "?", so in a failure text it looks the same as a
  // real false or unknown value.
  out << "visible=" << window.is_visible().value_or(false) << " minimized=" << window.is_minimized().value_or(false)
      << " focused=" << window.is_focused().value_or(false) << " size=" << (size ? size->width : -1) << "x"
      << (size ? size->height : -1) << " title=" << window.title().value_or("?");
  return out.str();
}

// Runs the steps from LoopPassDone, one after the other, each with its own time limit.
class StepRunner {
 public:
  explicit StepRunner(std::vector<Step> steps) : steps_(std::move(steps)) {}

  void on_pass(App& app) {
    // Called after every main-loop pass. A step acts on its first pass and after that only checks;
    // the 10-second limit counts from that act, so each step gets its own time. Reaching the last
    // step asks the app to exit with 0.
    if (next_ >= steps_.size()) {
      return;
    }
    Step& step = steps_[next_];
    // The window is looked up again on each pass, so a closed window ends the run with a failure.
    auto window = app.window(step.window);
    if (!window) {
      finish(app, "window " + step.window + " is gone");
      return;
    }
    if (!acted_) {
      acted_ = true;
      started_ = std::chrono::steady_clock::now();
      // A refused request fails at once instead of waiting out the time limit.
      if (auto done = step.act(*window); !done) {
        finish(app, "step \"" + step.name + "\" was refused: " + done.error());
        return;
      }
    }
    if (step.reached(*window)) {
      ++next_;
      acted_ = false;
      if (next_ == steps_.size()) {
        app.exit(0);
      }
    } else if (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(10)) {
      finish(app, "step \"" + step.name + "\" never showed its effect: " + describe(*window));
    }
  }

  const std::string& failure() const { return failure_; }

 private:
  void finish(App& app, std::string failure) {
    // Moving next_ past the end makes later passes return at once, so exit(1) is asked for once
    // and no other step acts while the loop winds down.
    failure_ = std::move(failure);
    next_ = steps_.size();
    app.exit(1);
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool acted_ = false;
  std::chrono::steady_clock::time_point started_;
  std::string failure_;
};

// The act for steps that only wait for a state that setup or an earlier step already asked for.
Result<void> nothing(const Window&) { return {}; }

// Every argument is evaluated before the call, so all requests are made even when an earlier one
// fails; the first failure in list order is the one returned.
Result<void> all(std::initializer_list<Result<void>> outcomes) {
  for (const auto& outcome : outcomes) {
    if (!outcome) {
      return outcome;
    }
  }
  return {};
}

TEST(GuiWindow, RequestsShowInTheWindowQuestions) {
  TempDir data;
  // Order matters: the first step waits for the minimise made in setup, and the fourth expects a
  // size below the new minimum to be raised to exactly 560 × 680.
  StepRunner runner({
      // As the hand-over self-test does it: minimised right after creation, then brought forward.
      {"main", "minimised at creation", nothing, [](const Window& w) { return w.is_minimized() == true; }},
      {"main", "brought forward", [](const Window& w) { return all({w.unminimize(), w.show(), w.focus()}); },
       [](const Window& w) {
         return w.is_minimized() == false && w.is_visible() == true && w.is_focused() == true;
       }},
      {"main", "dashboard mode",
       [](const Window& w) {
         return all({w.set_min_size({800, 600}), w.set_size({1200, 820}), w.set_title("Ordalo · Dashboard")});
       },
       [](const Window& w) { return size_is(w, 1200, 820) && w.title() == "Ordalo · Dashboard"; }},
      {"main", "smaller than the new minimum",
       [](const Window& w) { return all({w.set_min_size({560, 680}), w.set_size({300, 200})}); },
       [](const Window& w) { return size_is(w, 560, 680); }},
      {"main", "minimised", [](const Window& w) { return w.minimize(); },
       [](const Window& w) { return w.is_minimized() == true; }},
      {"extra", "created hidden", nothing, [](const Window& w) { return w.is_visible() == false; }},
      {"extra", "shown and focused", [](const Window& w) { return all({w.show(), w.focus()}); },
       [](const Window& w) { return w.is_visible() == true && w.is_focused() == true; }},
  });
  std::optional<Watchdog> watchdog;

  Builder builder;
  builder
      .on_run_event([&](App& app, const RunEvent& event) {
        if (event.kind == RunEvent::Kind::LoopPassDone) {
          runner.on_pass(app);
        }
      })
      .setup([&](App& app) -> Result<void> {
        // The watchdog needs the app, so it is created inside setup and reset after run returns.
        watchdog.emplace(app, std::chrono::seconds(60));
        // Both windows use the same webview data directory under the temporary directory.
        auto main = app.create_window(testing::window_config("main", "about:blank", true), {data.path() / "webview"});
        auto extra = app.create_window(testing::window_config("extra", "about:blank", false), {data.path() / "webview"});
        if (!main || !extra) {
          return fail("window not created");
        }
        // The first step waits for this minimise; if the request fails, setup fails.
        return main->minimize();
      });
  const auto code = builder.run(testing::gui_context());
  watchdog.reset();

  ASSERT_TRUE(code.has_value()) << code.error();
  // Any value other than 0 means a step failed, and runner.failure() says which one and why.
  EXPECT_EQ(*code, 0) << runner.failure();
}

}  // namespace
}  // namespace ordalo::framework
