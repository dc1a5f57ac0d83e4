#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connector/connection_format.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "t2med/session.hpp"
#include "t2med/station.hpp"

namespace ordalo::t2med {

// Receives a chart command's answer for the page (or its failure text), exactly once, on
// whichever thread the command ends.
using ChartAnswer = std::move_only_function<void(Result<json::Value>)>;

// What the chart commands work with, handed in by the caller: the process's own state and the
// request proxy in the product, a world of their own in tests.
struct ChartServices {
  SessionState& session;
  // The saved connection: nullopt when none is saved, or the store's German sentence.
  std::function<Result<std::optional<connector::Connection>>()> load_connection;
  // One request to the practice server through the request proxy (POST with `data` as body).
  std::function<void(std::string path, json::Value data, ChartAnswer answer)> send;
  // This workstation's T2med station, or the station file's sentence.
  std::function<Result<std::vector<T2medStation>>()> load_station;
};

}  // namespace ordalo::t2med
