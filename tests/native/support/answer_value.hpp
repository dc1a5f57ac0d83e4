#pragma once

// An answer of a command as the page reads it: a text handed on as it came read back into its
// value, so that tests compare values whichever form the command answered with.

#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/command.hpp"

namespace ordalo::testing {

inline Result<json::Record> answer_value(const Result<framework::Answer>& outcome) {
  if (!outcome) return fail(outcome.error());
  if (const auto* checked = std::get_if<framework::CheckedJson>(&*outcome)) return json::parse_strict_in_order(checked->text);
  return std::get<json::Record>(*outcome);
}

}  // namespace ordalo::testing
