// Strict text decoding of outside bytes. UTF-16LE decoding refuses rather than repairs, so an
// accepted input is exactly the encoding of its result: the result is valid UTF-8 and encodes
// back to the very same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connector/store/text_decoding.hpp"
#include "core/utf8.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Well-formed UTF-8 (as checked beforehand) into UTF-16LE bytes.
std::vector<std::uint8_t> encode_utf16le(std::string_view utf8) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](std::uint32_t unit) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
    i += length;
    if (code < 0x10000) {
      put(code);
    } else {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ordalo::connector;
  static_cast<void>(ordalo::utf8::is_well_formed(std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::span<const std::uint8_t> bytes(data, size);
  const auto text = decode_utf16le(bytes);
  if (!text) return 0;
  if (!ordalo::utf8::is_well_formed(*text)) fault("decoded text is not valid UTF-8");
  if (!std::ranges::equal(encode_utf16le(*text), bytes)) fault("decoded text encodes differently");
  return 0;
}
