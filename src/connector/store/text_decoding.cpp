/*
 * Converts little-endian UTF-16 bytes into UTF-8, refusing malformed input rather than repairing
 * it. decode_utf16le walks the input two bytes at a time and passes each ordinary unit straight to
 * append_utf8. A high surrogate is joined with the low surrogate that must follow it to form one
 * code point.
 */
#include "connector/store/text_decoding.hpp"

namespace ordalo::connector {
namespace {

// Writes the shortest UTF-8 form: one byte below 0x80, two below 0x800, three below 0x10000, four
// above; for example 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // The low byte comes first, so bytes 7B 00 give the unit 0x007B.
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    // The pair branch consumes a low surrogate that follows a high one, so a low surrogate met
    // here is unpaired.
    if (is_low_surrogate(unit)) return std::nullopt;
    if (!is_high_surrogate(unit)) {
      append_utf8(out, unit);
      continue;
    }
    // The low half needs bytes i+2 and i+3, so a high surrogate in the last unit has no partner.
    if (i + 3 >= bytes.size()) return std::nullopt;
    const auto low = static_cast<char16_t>(bytes[i + 2] | (bytes[i + 3] << 8));
    if (!is_low_surrogate(low)) return std::nullopt;
    // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    i += 2;
  }
  return out;
}

}  // namespace ordalo::connector
