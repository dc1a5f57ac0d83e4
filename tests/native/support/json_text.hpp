#pragma once

// JSON texts the tests write themselves, read as the product reads them.

#include <string_view>

#include "core/json.hpp"

namespace ordalo::testing {

// The record of a text the test knows to be valid JSON, its members in the order written.
inline json::Record parse_json(std::string_view text) { return *json::parse_strict_in_order(text); }

}  // namespace ordalo::testing
