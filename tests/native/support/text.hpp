#pragma once

// Text the tests derive from their own inputs, the same way in every folder.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

namespace ordalo::testing {

// The text with every ASCII letter in upper case.
inline std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The text followed by blanks up to `size` bytes.
inline std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

}  // namespace ordalo::testing
