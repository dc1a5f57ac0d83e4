/*
 * Checks utf8::is_well_formed against byte strings at each edge of the encoding. It must accept
 * the first and last code point of each sequence length, both neighbours of the surrogate range,
 * and U+10FFFF. It must refuse overlong forms, encoded surrogates, values above U+10FFFF, invalid
 * lead bytes, and sequences that are cut short or broken by ASCII.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ordalo::utf8 {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, WellFormedOnlyAtEveryEdgeOfTheEncoding) {
  const struct {
    const char* name;
    // The sv literals keep embedded NULs, so "a\0b" is checked as three bytes.
    std::string_view bytes;
    bool well_formed;
  } cases[] = {
      {"empty", ""sv, true},
      {"ASCII with NUL", "a\0b"sv, true},
      {"U+0080, the first of two bytes", "\xC2\x80"sv, true},
      {"U+07FF, the last of two bytes", "\xDF\xBF"sv, true},
      {"U+0800, the first of three bytes", "\xE0\xA0\x80"sv, true},
      {"U+D7FF, just below the surrogates", "\xED\x9F\xBF"sv, true},
      {"U+E000, just above the surrogates", "\xEE\x80\x80"sv, true},
      {"U+FFFF", "\xEF\xBF\xBF"sv, true},
      {"U+10000, the first of four bytes", "\xF0\x90\x80\x80"sv, true},
      {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF"sv, true},
      {"umlauts", "Grüße"sv, true},
      // Overlong forms.
      {"overlong NUL in two bytes", "\xC0\x80"sv, false},
      {"overlong U+007F", "\xC1\xBF"sv, false},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF"sv, false},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF"sv, false},
      // Surrogates.
      {"U+D800", "\xED\xA0\x80"sv, false},
      {"U+DFFF", "\xED\xBF\xBF"sv, false},
      // Beyond U+10FFFF.
      {"U+110000", "\xF4\x90\x80\x80"sv, false},
      {"lead F5", "\xF5\x80\x80\x80"sv, false},
      {"lead FF", "\xFF"sv, false},
      // Sequences cut short or broken.
      {"lone continuation byte", "\x80"sv, false},
      {"two-byte lead at the end", "a\xC3"sv, false},
      {"three bytes cut after two", "\xE2\x82"sv, false},
      {"four bytes cut after three", "\xF0\x9F\x98"sv, false},
      {"ASCII where a continuation belongs", "\xE2\x41\x82"sv, false},
  };
  for (const auto& row : cases) {
    // Failures carry the row name, because the bytes themselves may not print.
    EXPECT_EQ(is_well_formed(row.bytes), row.well_formed) << row.name;
  }
}

}  // namespace
}  // namespace ordalo::utf8
