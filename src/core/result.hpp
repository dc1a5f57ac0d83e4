#pragma once

#include <expected>
#include <string>

namespace ordalo {

// The one result type of the codebase: a value, or the error text the caller (often the page)
// gets. Exceptions are kept for bugs and for what a poisonable lock must notice.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for building the error side: `return fail("gdt_file_invalid");`
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace ordalo
