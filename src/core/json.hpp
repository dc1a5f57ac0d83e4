#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace ordalo::json {

// A generic value map: members are kept, and written, in ascending byte order of their names.
using Value = nlohmann::json;
// A record: members are written in the order they were set, which is the record's declared order.
using Record = nlohmann::ordered_json;

// Objects and arrays nested deeper than this are refused when reading: copying, comparing and
// writing a value recurse once per level, and a value thousands of levels deep overflows the stack.
inline constexpr std::size_t kMaxDepth = 512;

// Reads exactly one JSON value (RFC 8259), more strictly than nlohmann does by default:
// - a member name that stands twice in one object, at any depth, is refused;
// - a UTF-8 byte-order mark at the start is refused, not skipped;
// - only blanks, tabs, CR and LF may follow the value (a NUL byte included, nothing else);
// - strings must be valid UTF-8 and escaped surrogates must pair up;
// - nesting deeper than kMaxDepth is refused.
// The error is a short English description of the fault, for use inside error texts, e.g.
// "duplicate member \"a\"", "byte-order mark", "NUL character at byte 3" (bytes count from 0),
// "trailing characters after the value", or nlohmann's own message without its
// "[json.exception...]" prefix (which quotes the input it last read).
Result<Value> parse_strict(std::string_view text);
// The same reading, into a value whose objects keep their members in the order of the text: for
// what passes through unchanged, where member order is data (the page's request data, the
// server's answers).
Result<Record> parse_strict_in_order(std::string_view text);
// The same reading, without building the value: whether `text` would be read, or why not. For a
// text handed on as it is, which then reads (in JavaScript too) as the value parse_strict_in_order
// would have built.
Result<void> check_strict(std::string_view text);

// Compact JSON: no blanks or line breaks between tokens. Strings keep non-ASCII characters as
// UTF-8 and escape only what JSON requires ('"', '\\' and control characters, the latter as
// \b \f \n \r \t or \u00xx in lower case); bytes that are not valid UTF-8 are written as U+FFFD,
// so writing never fails. Numbers are written as JavaScript's JSON.stringify writes them
// (2.0 as 2, 1e-7 as 1e-7, 1e21 as 1e+21; NaN and infinities as null).
std::string write(const Value& value);
std::string write(const Record& value);

// The same JSON text in ASCII: every non-ASCII character written as a \uXXXX escape in lower
// case (a surrogate pair beyond U+FFFF), a byte that is not valid UTF-8 as \ufffd. In JSON such
// characters stand only inside strings, so the text reads as the same value. A JavaScript
// engine keeps an ASCII text as one byte per character instead of two.
std::string ascii_escaped(std::string text);

// True only for a number read from a plain integer token in 0..18446744073709551615: "-1",
// "-0", "1.5", "1e2" and "18446744073709551616" (read as a floating-point number) are not.
// A value built in code counts when it was built from an unsigned type.
bool is_u64(const Value& value);

}  // namespace ordalo::json
