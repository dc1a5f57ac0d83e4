#pragma once

// A desktop backend without a window system: it records what the framework asks of it, so that
// tests can run the application core, the dispatcher and command bodies on any machine.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "support/answer_value.hpp"
#include "core/json.hpp"
#include "framework/backend.hpp"

namespace ordalo::testing {

// What the fake backend saw; owned by the test, so it outlives the backend.
struct BackendRecord {
  struct Answer {
    Result<json::Record> outcome;
    std::thread::id thread;  // the thread the answer reached the page on
  };
  std::vector<Answer> answers;
  std::vector<framework::WindowRequest> requests;  // every request, also the refused ones
  std::vector<std::string> emitted;
  bool stopped = false;
};

// A window request in words, for comparing sequences of requests.
inline std::string describe(const framework::WindowRequest& request) {
  namespace r = framework::request;
  auto size_text = [](framework::WindowSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
  };
  if (const auto* min = std::get_if<r::SetMinSize>(&request)) return "min " + size_text(min->size);
  if (const auto* size = std::get_if<r::SetSize>(&request)) return "size " + size_text(size->size);
  if (const auto* title = std::get_if<r::SetTitle>(&request)) return "title " + title->title;
  if (std::holds_alternative<r::Show>(request)) return "show";
  if (std::holds_alternative<r::Unminimize>(request)) return "unminimize";
  if (std::holds_alternative<r::Focus>(request)) return "focus";
  return "minimize";
}

class FakeBackend final : public framework::Backend {
 public:
  explicit FakeBackend(BackendRecord& record, std::optional<std::string> start_error = std::nullopt)
      : record_(record), start_error_(std::move(start_error)) {}

  // Requests of these kinds (indexes into WindowRequest) are refused, as a toolkit may refuse them.
  void refuse(std::set<std::size_t> kinds) { refused_ = std::move(kinds); }

  Result<void> start(const framework::AppContext&, framework::BackendHost& host) override {
    if (start_error_) {
      return fail(*start_error_);
    }
    host_ = &host;
    return {};
  }
  void iterate() override {
    {
      std::unique_lock lock(mutex_);
      woken_.wait(lock, [this] { return awake_; });
      awake_ = false;
    }
    host_->run_posted_tasks();
  }
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      awake_ = true;
    }
    woken_.notify_one();
  }
  Result<void> create_window(const framework::WindowConfig& config, const framework::WebViewOptions&) override {
    windows_[config.label] = framework::WindowStatus{config.visible, false, false, config.size, config.title};
    return {};
  }
  Result<void> request(std::string_view window, const framework::WindowRequest& request) override {
    record_.requests.push_back(request);
    if (refused_.contains(request.index())) {
      return fail("refused by the toolkit");
    }
    if (const auto* title = std::get_if<framework::request::SetTitle>(&request)) {
      windows_.at(std::string(window)).title = title->title;
    }
    return {};
  }
  Result<framework::WindowStatus> status(std::string_view window) override {
    return windows_.at(std::string(window));
  }
  Result<void> evaluate(std::string_view, std::string_view) override { return {}; }
  void emit(std::string_view event, const json::Value& payload) override {
    record_.emitted.push_back(std::string(event) + " " + json::write(payload));
  }
  void stop() override { record_.stopped = true; }

  // A page of `window` calls a command; main thread only.
  void page_calls(std::string_view window, std::string name, json::Record args = json::Record::object()) {
    host_->command(window, std::move(name), std::move(args), [this](Result<framework::Answer> outcome) {
      record_.answers.push_back({answer_value(outcome), std::this_thread::get_id()});
    });
  }
  void user_closes(const std::string& window) {
    windows_.erase(window);
    host_->window_closed(window);
  }

 private:
  BackendRecord& record_;
  std::optional<std::string> start_error_;
  std::set<std::size_t> refused_;
  framework::BackendHost* host_ = nullptr;
  std::map<std::string, framework::WindowStatus> windows_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool awake_ = false;
};

}  // namespace ordalo::testing
