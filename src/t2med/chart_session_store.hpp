#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "t2med/chart_services.hpp"

// The one way a T2med chart session enters the process: the answer of a chart login, practice
// switch or site selection, admitted only when it names a valid session of the expected group
// and nothing changed while its request was on its way.
namespace ordalo::t2med {

inline constexpr std::size_t kSessionIdLength = 64;

// Stores the answer's session and answers the answer without its member "sessionId", or a
// failure text; on failure the slot is left as it was.
//   request_connection: the saved connection the command loaded before its request
//   request_epoch:      the value the command got when it raised the session epoch
//   expected_group:     the group the answer's actor must name, when the command asked for one
Result<json::Value> store_chart_session(json::Value answer, const connector::Connection& request_connection,
                                        std::uint64_t request_epoch,
                                        const std::optional<std::string>& expected_group,
                                        const ChartServices& services);

}  // namespace ordalo::t2med
