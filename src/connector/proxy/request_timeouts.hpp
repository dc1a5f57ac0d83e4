#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// The time limit of each request the proxy forwards, chosen by its path: from 28 s for the chart
// operations to 300 s for batch sends. Paths are taken exactly as sent, query included.
namespace ordalo::connector {

// The base table of the long-running operations: 300 s for the recall and patient-selection
// sends and their preparation, 90 s for executing a combined search; none for any other path.
std::optional<std::chrono::seconds> request_timeout_for_path(std::string_view path);

// The limit the proxy sets on a request to this path; none keeps the client's own limit
// (kClientTimeLimit, 30 s).
std::optional<std::chrono::seconds> request_time_limit(std::string_view path);

// How long the limits last. The product runs them as they are; a test that lets requests run
// into their limits divides all of them by one factor instead of waiting up to 300 s, so that
// their order and ratios stay those of the product. The proxy takes it as a parameter and
// applies it to the client's own limit as well.
struct TimeScale {
  std::int64_t divisor = 1;

  constexpr std::chrono::milliseconds operator()(std::chrono::milliseconds limit) const { return limit / divisor; }
};

}  // namespace ordalo::connector
