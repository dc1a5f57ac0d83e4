/*
 * Validates identifier text by length, then byte by byte against fixed ASCII ranges, so multibyte
 * UTF-8 never passes.
 */
#include "t2med/identifier.hpp"

#include <algorithm>

namespace ordalo::t2med {

bool is_identifier(std::string_view text) {
  constexpr std::size_t kMaxBytes = 128;
  if (text.empty() || text.size() > kMaxBytes) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace ordalo::t2med
