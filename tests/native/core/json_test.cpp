/*
 * Checks the strict JSON readers, the writer and the ASCII escaper. Each text goes through
 * expect_parse, which feeds it to parse_strict, parse_strict_in_order and check_strict and
 * requires the three to agree on acceptance and give the same refusal description. Later tests
 * show the writer's output for parsed values: parse_strict results come out with members in byte
 * order, while parse_strict_in_order and Record keep the order in which members were read or set.
 * Numbers and strings are written in the shapes shown in the tables, and ascii_escaped can turn
 * written text into pure ASCII that reads back equal.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace ordalo::json {
namespace {

using namespace std::string_literals;

// One table row: the text, whether it must be accepted, and, for a refusal, a piece the
// description must contain.
struct ParseCase {
  std::string input;
  bool ok;
  // An empty fault matches any description, because find of an empty string returns 0.
  std::string fault = {};  // expected part of the description when refused
};

// Both readers and the check refuse the same texts with the same description.
void expect_parse(const ParseCase& c) {
  const auto sorted = parse_strict(c.input);
  const auto in_order = parse_strict_in_order(c.input);
  const auto checked = check_strict(c.input);
  EXPECT_EQ(sorted.has_value(), c.ok) << c.input;
  EXPECT_EQ(in_order.has_value(), c.ok) << c.input << " read in order";
  EXPECT_EQ(checked.has_value(), c.ok) << c.input << " checked";
  // Descriptions are compared only when both refuse; a disagreement on acceptance was already
  // reported by the EXPECTs above.
  if (!checked.has_value() && !sorted.has_value()) {
    EXPECT_EQ(checked.error(), sorted.error()) << c.input;
  }
  // Stops for accepted texts, and also when the sorted reader wrongly accepted a text meant to be
  // refused, since that was already reported.
  if (sorted.has_value() || c.ok) return;
  EXPECT_NE(sorted.error().find(c.fault), std::string::npos)
      << c.input << " gave: " << sorted.error();
  // The description must be the module's own wording, not the text of a library exception passed
  // through.
  EXPECT_FALSE(sorted.error().starts_with("[json.exception")) << sorted.error();
  // The in-order reader's description is compared only when it also refused.
  if (!in_order.has_value()) {
    EXPECT_EQ(in_order.error(), sorted.error()) << c.input;
  }
}

TEST(ParseStrict, DuplicateMemberNames) {
  const ParseCase cases[] = {
      {R"({"a":1,"a":2})", false, R"(duplicate member "a")"},
      {R"({"x":{"b":1,"b":1}})", false, R"(duplicate member "b")"},
      {R"([{"c":1,"c":2}])", false, R"(duplicate member "c")"},
      {R"({"a":{"b":1},"a":2})", false, R"(duplicate member "a")"},
      // The same name once escaped and once plain is still the same name.
      {R"({"a":1,"\u0061":2})", false, R"(duplicate member "a")"},
      {R"({"q\"":1,"q\"":2})", false, R"(duplicate member "q\"")"},
      // Names belong to their own object: siblings, parent and child may share them.
      {R"([{"a":1},{"a":2}])", true},
      {R"({"a":{"a":1}})", true},
      {R"({"a":[{"b":1}],"b":2})", true},
      {R"({"a":1,"A":2})", true},
  };
  for (const auto& c : cases) expect_parse(c);
}

// Small objects are searched, large ones keep a set of names: a repeat is found on either side of
// the change and at it.
TEST(ParseStrict, DuplicateMemberNamesInLargeObjects) {
  // Builds members m0 to m(members-1), each set to 0. A repeat_of of 0 or more appends one more
  // member that reuses that name. The trailing comma becomes the closing brace: object(2, 1) gives
  // {"m0":0,"m1":0,"m1":1}, and object(1, -1) gives {"m0":0}.
  const auto object = [](int members, int repeat_of) {
    std::string text = "{";
    for (int member = 0; member < members; ++member) text += "\"m" + std::to_string(member) + "\":0,";
    if (repeat_of >= 0) text += "\"m" + std::to_string(repeat_of) + "\":1,";
    text.back() = '}';
    return text;
  };
  // The sizes sit around 30 to 33, where the comment above places the switch from searching to a
  // set of names; 1 and 100 lie well to either side.
  for (const int members : {1, 30, 31, 32, 33, 100}) {
    expect_parse({object(members, -1), true});
    // Repeating the first name must be caught against the start of the object, and repeating the
    // last name against its end.
    expect_parse({object(members, 0), false, R"(duplicate member "m0")"});
    expect_parse({object(members, members - 1), false, "duplicate member \"m" + std::to_string(members - 1) + "\""});
    // A sibling after it starts with no names, large or small.
    expect_parse({"[" + object(members, -1) + "," + object(2, -1) + "]", true});
    // The sibling is {"m0":0,"m1":0,"m1":1}; only its own names count, so the large object before
    // it must not hide or cause a duplicate.
    expect_parse({"[" + object(members, -1) + "," + object(2, 1) + "]", false, R"(duplicate member "m1")"});
  }
}

TEST(ParseStrict, WhatMayStandAroundTheValue) {
  // The s suffix makes std::string literals that keep their NULs, and each NUL is reported at its
  // zero-based byte offset. A byte-order mark is named only at the very start; after a blank it is
  // an invalid literal. Form feed and vertical tab count as trailing characters, not whitespace.
  const ParseCase cases[] = {
      {"\xEF\xBB\xBF{}", false, "byte-order mark"},
      {"\xEF\xBB\xBF", false, "byte-order mark"},
      {" \xEF\xBB\xBF{}", false, "invalid literal"},
      {"", false, "unexpected end of input"},
      {" \t\r\n", false, "unexpected end of input"},
      {"1 x", false, "trailing characters after the value"},
      {"{}x", false, "trailing characters after the value"},
      {"{}{}", false, "trailing characters after the value"},
      {"1 2", false, "trailing characters after the value"},
      {"[1] \f", false, "trailing characters after the value"},
      {"[1]\v", false, "trailing characters after the value"},
      {"1\0"s, false, "NUL character at byte 1"},
      {"{} \0 x"s, false, "NUL character at byte 3"},
      {"\"a\0\""s, false, "NUL character at byte 2"},
      {"/**/1", false, "invalid literal"},
      {"[1,]", false, "unexpected ']'"},
      {"1 \t\r\n", true},
      {"\r\n [true]\t ", true},
  };
  for (const auto& c : cases) expect_parse(c);
}

TEST(ParseStrict, StringsMustBeValidUnicode) {
  // Lone or unpaired surrogate escapes are refused, and raw bytes inside a string must be
  // well-formed UTF-8. A raw tab in a string is a control character, and 1e400 overflows a double.
  // 0xFF outside a string is simply an invalid literal.
  const ParseCase cases[] = {
      {R"("\ud800")", false, "surrogate"},
      {R"("\udc00")", false, "surrogate"},
      {R"("\ud800\u0041")", false, "surrogate"},
      {"\"\xC3\x28\"", false, "ill-formed UTF-8"},
      {"\"\xED\xA0\x80\"", false, "ill-formed UTF-8"},      // surrogate encoded in UTF-8
      {"\"\xC0\xAF\"", false, "ill-formed UTF-8"},          // overlong '/'
      {"\"\xF4\x90\x80\x80\"", false, "ill-formed UTF-8"},  // above U+10FFFF
      {"\"\xE2\x82\"", false, "ill-formed UTF-8"},          // cut short
      {"\xFF", false, "invalid literal"},
      {"\"a\tb\"", false, "control character U+0009"},
      {"1e400", false, "number overflow"},
      {R"("\ud83d\ude00")", true},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", true},
  };
  for (const auto& c : cases) expect_parse(c);
}

TEST(ParseStrict, KeepsWhatItReads) {
  const auto value = parse_strict(R"({"s":"\u00e9\n","n":null,"t":true,"a":[1,-2,2.5]})");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ((*value)["s"], "\xC3\xA9\n");
  EXPECT_TRUE((*value)["n"].is_null());
  EXPECT_EQ((*value)["t"], true);
  // The array is compared as a whole with a Value parsed from the same text.
  EXPECT_EQ((*value)["a"], Value::parse("[1,-2,2.5]"));
}

TEST(ParseStrict, DeepNestingIsRefusedWithoutCrashing) {
  // nested(n) opens n arrays and closes them, so its depth is exactly n.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };

  // Exactly kMaxDepth levels is accepted and written back unchanged. The refusal texts below put
  // that limit at 512.
  const auto deepest = parse_strict(nested(kMaxDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  EXPECT_EQ(write(*deepest), nested(kMaxDepth));

  // One level past the limit, a long run of unclosed brackets, and very deep closed nesting must
  // all give the depth message. For the unclosed run, the limit is reported before the end of
  // input is reached.
  const ParseCase cases[] = {
      {nested(kMaxDepth + 1), false, "nesting deeper than 512 levels"},
      {std::string(100000, '['), false, "nesting deeper than 512 levels"},
      {nested(100000), false, "nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) expect_parse(c);

  // Objects count toward the depth as well: each {"a": opens one level, and the text is never
  // closed.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  expect_parse({objects, false, "nesting deeper than 512 levels"});
}

TEST(IsU64, OnlyPlainNonNegativeIntegerTokens) {
  // Only a token with no sign, fraction or exponent that fits in 64 bits counts, so -0 and 1.0 are
  // refused even though their values are whole.
  const std::pair<std::string, bool> cases[] = {
      {"0", true},
      {"42", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},  // read as a floating-point number
      {"-1", false},
      {"-0", false},
      {"1.5", false},
      {"1.0", false},
      {"1e2", false},
      {R"("1")", false},
      {"true", false},
      {"null", false},
  };
  for (const auto& [input, expected] : cases) {
    const auto value = parse_strict(input);
    ASSERT_TRUE(value.has_value()) << input << ": " << value.error();
    EXPECT_EQ(is_u64(*value), expected) << input;
  }
  // The largest accepted token reads back exactly as the largest uint64.
  EXPECT_EQ(parse_strict("18446744073709551615")->get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(Write, CompactWithGenericMembersInByteOrder) {
  // Blanks, a newline and a tab between tokens are all dropped. Members come out sorted at each
  // depth, so b is written after a even though it comes first in the text.
  const auto value = parse_strict(" { \"b\" : [ 1 , { } , \"x y\" ] ,\n\t\"a\" : { \"d\" : null , \"c\" : false } } ");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(write(*value), R"({"a":{"c":false,"d":null},"b":[1,{},"x y"]})");

  // Byte order: upper case before '_' before lower case, a prefix first, UTF-8 after ASCII.
  Value names;
  // The names are inserted out of order, so the written order can only come from sorting.
  for (const char* name : {"b", "\xC3\xA9", "ab", "B", "_", "a", "Z", ""}) names[name] = 1;
  EXPECT_EQ(write(names), "{\"\":1,\"B\":1,\"Z\":1,\"_\":1,\"a\":1,\"ab\":1,\"b\":1,\"\xC3\xA9\":1}");
}

TEST(ParseStrictInOrder, KeepsTheMemberOrderOfTheTextAtEveryDepth) {
  // The objects at three depths are deliberately not in alphabetical order, so sorting at any
  // depth would change the written text.
  const std::string text = R"({"z":1,"a":{"y":[{"k":2,"c":null}],"b":"x"},"m":[]})";
  const auto value = parse_strict_in_order(text);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(write(*value), text);
  EXPECT_EQ((*value)["a"]["b"], "x");

  // A wide object reads whole, in text order.
  std::string many = "{";
  // Builds {"0":0,"1":0,...,"19999":0}; only the first member has no leading comma. In byte order
  // "9999" would come last, so finding "19999" last shows that text order was kept.
  for (int i = 0; i < 20000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  many += "}";
  const auto wide = parse_strict_in_order(many);
  ASSERT_TRUE(wide.has_value()) << wide.error();
  EXPECT_EQ(wide->size(), 20000u);
  EXPECT_EQ(wide->begin().key(), "0");
  EXPECT_EQ((--wide->end()).key(), "19999");
}

TEST(Write, RecordsInDeclaredOrder) {
  // Record keeps the order of assignment, so z is written before a.
  Record inner;
  inner["z"] = 1u;
  inner["a"] = nullptr;
  Record record;
  record["endpoint"] = "https://192.168.1.5:4004";
  record["token"] = "ab";
  record["onboarding_completed"] = false;
  record["ca_pem"] = "";
  record["enrolled_device"] = true;
  // An array may mix a Record and a double; the double 2.0 is written as 2.
  record["extra"] = Record::array({inner, 2.0});
  EXPECT_EQ(write(record),
            R"({"endpoint":"https://192.168.1.5:4004","token":"ab","onboarding_completed":false,)"
            R"("ca_pem":"","enrolled_device":true,"extra":[{"z":1,"a":null},2]})");
}

TEST(Write, StringsAsJavaScriptWritesThem) {
  // The three-byte UTF-8 form of U+FFFD.
  const std::string replacement = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"\x1f\x01", R"("\u001f\u0001")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\"\\/", R"("\"\\/")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays raw, as in JSON.stringify
      // Invalid UTF-8: each maximal ill-formed part becomes one U+FFFD, as TextDecoder does.
      {"a\xC3(z", "\"a" + replacement + "(z\""},
      {"\xFF", "\"" + replacement + "\""},
      {"x\xE2\x82", "\"x" + replacement + "\""},
      {"\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
  };
  for (const auto& [text, expected] : cases) {
    // The Value and Record writers must give the same string text.
    EXPECT_EQ(write(Value(text)), expected) << text;
    EXPECT_EQ(write(Record(text)), expected) << text;
  }

  Value bad_name;
  // Ill-formed bytes are replaced in member names as well as in values.
  bad_name["\xFF"] = "\xC3";
  EXPECT_EQ(write(bad_name), "{\"" + replacement + "\":\"" + replacement + "\"}");
}

TEST(AsciiEscaped, NonAsciiCharactersBecomeEscapesOfTheSameValue) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":"plain \u00e4 \n"})", R"({"a":"plain \u00e4 \n"})"},
      {"\"M\xC3\xBCller\"", R"("M\u00fcller")"},
      {"\"\xE2\x82\xAC \xE2\x80\xA8\"", R"("\u20ac \u2028")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      // Bytes that are not UTF-8 (write never leaves them, but a caller might): one U+FFFD each.
      {"\"\xFF\xC3(\"", R"("\ufffd\ufffd(")"},
      {"\"x\xE2\x82", R"("x\ufffd\ufffd)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ascii_escaped(text), expected) << text;

  Record mixed = Record::object();
  mixed["name"] = "J\xC3\xBCrgen \xE2\x80\x93 Stra\xC3\x9F""e \xF0\x9F\x98\x80";
  mixed["list"] = Record::array({"\xC3\xA9", 1, nullptr});
  // Writes the Record, escapes the result to ASCII and reads it back in order. It must equal the
  // original, member order included.
  const std::string ascii = ascii_escaped(write(mixed));
  EXPECT_TRUE(std::ranges::all_of(ascii, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << ascii;
  const auto read_back = parse_strict_in_order(ascii);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, mixed);
}

TEST(Write, NumbersAsJavaScriptWritesThem) {
  // Integers are written in full. Doubles use their shortest round-trip digits: in plain notation
  // from 1e-6 up to below 1e21, and with e+ or e- outside that range. -0 is written as 0, and NaN
  // and the infinities as null.
  const std::pair<Value, std::string> cases[] = {
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {2.0, "2"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1e21, "1e+21"},
      {1.2345e21, "1.2345e+21"},
      {0.000001, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {-0.0, "0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [number, expected] : cases) EXPECT_EQ(write(number), expected) << expected;

  // Numbers are not kept as typed: 1e2 becomes 100, 1.50 loses its zero, -0 becomes 0, and the
  // token too large for uint64 comes back in its double form.
  const auto read = parse_strict("[1e2,1.50,-0,18446744073709551616]");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(write(*read), "[100,1.5,0,18446744073709552000]");
}

}  // namespace
}  // namespace ordalo::json
