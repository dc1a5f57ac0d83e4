#pragma once

#include <chrono>
#include <functional>

namespace ordalo::connector {

// Where the connector's short-lived lists read the present instant; tests hand in a clock they
// move themselves.
using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicInstant()>;

// Whole seconds from `since` to `now`, rounded down: ages are counted this way, so 89.9 s is
// still 89.
inline std::chrono::seconds whole_seconds_between(MonotonicInstant since, MonotonicInstant now) {
  return std::chrono::floor<std::chrono::seconds>(now - since);
}

}  // namespace ordalo::connector
