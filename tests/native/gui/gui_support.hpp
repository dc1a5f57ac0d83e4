#pragma once

// Shared pieces of the GUI tests: a private temporary folder, the tests' application context and
// a watchdog that keeps the event loop turning and ends a run that hangs.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/generated_context.hpp"
#include "core/crypto.hpp"
#include "platform/random.hpp"
#include "framework/app.hpp"
#include "ordalo_gui_pages.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::testing {

// The product's configuration (its policy above all) with the test pages, a fresh identifier
// and no window of its own: each test makes the windows it needs.
inline framework::AppContext gui_context() {
  framework::AppContext context = app::generated_context(gui_pages());
  context.identifier = "ordalo.gui-test." + platform::random_hex16().value();
  context.windows.clear();
  return context;
}

inline framework::WindowConfig window_config(std::string label, std::string url, bool visible) {
  framework::WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.title = "Prüffenster";
  config.size = {640, 480};
  config.visible = visible;
  return config;
}

// Posts an empty task every 20 ms, so that loop passes (and LoopPassDone) keep coming while a
// test waits for the window system, and ends the run with exit code 124 when the test has not
// finished within the limit. Made in the setup hook, destroyed after `run` returned.
class Watchdog {
 public:
  static constexpr int kTimedOut = 124;

  Watchdog(framework::App app, std::chrono::seconds limit)
      : thread_([this, app, deadline = std::chrono::steady_clock::now() + limit] {
          std::unique_lock lock(mutex_);
          while (!finished_) {
            if (std::chrono::steady_clock::now() >= deadline) {
              app.exit(kTimedOut);
              return;
            }
            lock.unlock();
            const bool posted = app.post([] {});
            lock.lock();
            if (!posted) {
              return;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(20));
          }
        }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace ordalo::testing
