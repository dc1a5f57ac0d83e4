#pragma once

// A taskbar backend whose answers the test scripts: the pin state the system reports, whether a
// pin request reaches the user, and the user's decision, which the test may hold back.

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "desktop/taskbar.hpp"

namespace ordalo::testing {

class ScriptedTaskbar final : public desktop::TaskbarBackend {
 public:
  struct Script {
    bool state_reported = true;  // false: query_pin_state answers none at all
    std::optional<bool> pinned;  // the pin state the operation reports; nothing: an error
    bool can_request = false;
    // The pin request: reaches the user when true; the user's decision (nothing: an error).
    bool pin_reaches_user = true;
    std::shared_future<std::optional<bool>> decision;
  };

  explicit ScriptedTaskbar(Script* script) : script_(script) {}

  std::optional<desktop::PinStateQuery> query_pin_state(const std::string& window) override {
    asked.push_back("state " + window);
    if (!script_->state_reported) return std::nullopt;
    return desktop::PinStateQuery{[pinned = script_->pinned] { return pinned; }, script_->can_request};
  }

  std::optional<desktop::PinOperation> request_pin(const std::string& window) override {
    asked.push_back("pin " + window);
    if (!script_->pin_reaches_user) return std::nullopt;
    return [decision = script_->decision] { return decision.get(); };
  }

  std::vector<std::string> asked;  // every call, in order, with the window it was for

 private:
  Script* script_;
};

}  // namespace ordalo::testing
