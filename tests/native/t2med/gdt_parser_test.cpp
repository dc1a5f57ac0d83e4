/*
 * Tests parse_gdt, which takes the raw bytes of a GDT hand-over and returns either the patient
 * number or an error code. Records are built with the shared gdt_record and gdt_hand_over helpers.
 * parse_outcome folds both outcomes into one string, so table rows can name either one. The tests
 * cover the limits on size and line count, the line framing, the record-length field and the order
 * of precedence among field errors. Any framing fault outranks every field fault.
 */
#include "t2med/gdt_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gdt_record.hpp"

namespace ordalo::t2med {
namespace {

using ordalo::testing::gdt_hand_over;
using ordalo::testing::gdt_line;
using ordalo::testing::gdt_record;
using ordalo::testing::GdtLine;

// The "number " prefix keeps a parsed number from ever equalling an error code.
std::string parse_outcome(std::string_view bytes) {
  auto parsed = parse_gdt(bytes);
  return parsed ? "number " + *parsed : parsed.error();
}

// A hand-over padded with free-text lines (field 3101) to exactly `size` bytes.
std::string hand_over_of_size(std::size_t size) {
  std::vector<GdtLine> extra;
  // Precondition: size is at least the size of the bare hand-over, or the unsigned subtraction
  // wraps.
  std::size_t missing = size - gdt_hand_over("42").size();
  while (missing > 0) {
    // Lines of 9 to 999 bytes; never leave a rest too short for a line of its own.
    std::size_t line = std::min<std::size_t>(missing, 999);
    // Example: with 1003 bytes missing, a 999-byte line would leave 4 bytes, too few for a line of
    // their own. The line shrinks to 990 bytes, which leaves 13 bytes for one more line.
    if (missing - line > 0 && missing - line < 9) line -= 9;
    extra.push_back({"3101", std::string(line - 9, 'x')});
    missing -= line;
  }
  return gdt_hand_over("42", extra);
}

// A hand-over of the six required lines followed by free-text lines up to `lines` in all.
std::string hand_over_of_lines(std::size_t lines) {
  // Precondition: lines is at least 6, since lines - 6 is unsigned.
  return gdt_hand_over("42", std::vector<GdtLine>(lines - 6, GdtLine{"3101", "Muster"}));
}

TEST(GdtParser, SizesAndLineCounts) {
  // The builder's sizes are asserted first, so a builder error cannot pass for a parser limit.
  ASSERT_EQ(hand_over_of_size(65536).size(), 65536u);
  ASSERT_EQ(hand_over_of_size(65537).size(), 65537u);
  // 65,536 bytes is the largest accepted hand-over and 256 the largest line count; one more of
  // either fails as a malformed file, as does empty input.
  EXPECT_EQ(parse_outcome(hand_over_of_size(65536)), "number 42");
  EXPECT_EQ(parse_outcome(hand_over_of_size(65537)), "gdt_file_invalid");
  EXPECT_EQ(parse_outcome(""), "gdt_file_invalid");
  EXPECT_EQ(parse_outcome(hand_over_of_lines(256)), "number 42");
  EXPECT_EQ(parse_outcome(hand_over_of_lines(257)), "gdt_file_invalid");
}

TEST(GdtParser, LineStructure) {
  const std::string good = gdt_hand_over("42");
  const std::string required_lines = gdt_line("8000", "6301");
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  std::string lf_only = good;
  // Removing the last CR leaves the final line ending in LF alone.
  lf_only.erase(lf_only.rfind('\r'), 1);
  // The length prefix counts the whole line. A declared 008 is below the nine bytes that any line
  // takes, and a length past the end, bare LF, CR or LF in a content, trailing bytes or a
  // non-digit in the length or field id all break the framing. The first line must be 8000 with
  // 6301, and patient number and record type may each appear only once, even with equal values.
  const Case cases[] = {
      {"well formed", good, "number 42"},
      {"other fields anywhere after the first line",
       gdt_hand_over("42", {{"3101", "Mustermann"}, {"3103", "01011970"}, {"6220", "frei"}, {"6220", "frei"}}),
       "number 42"},
      {"empty content of a skipped field", gdt_hand_over("42", {{"6220", ""}}), "number 42"},
      {"line length 008", gdt_hand_over("42") + "0086220\r\n", "gdt_file_invalid"},
      {"line length beyond the end", good.substr(0, good.size() - 1) + "", "gdt_file_invalid"},
      {"line ending in LF only", lf_only, "gdt_file_invalid"},
      {"CR inside a content", gdt_hand_over("42", {{"3101", "Mus\rter"}}), "gdt_file_invalid"},
      {"LF inside a content", gdt_hand_over("42", {{"3101", "Mus\nter"}}), "gdt_file_invalid"},
      {"bytes after the last line", good + "01", "gdt_file_invalid"},
      {"letter in the length", "01a80006301\r\n", "gdt_file_invalid"},
      {"letter in the field id", gdt_hand_over("42", {{"31x1", "Muster"}}), "gdt_file_invalid"},
      {"record-length line first",
       gdt_record({{"8100", ""}, {"8000", "6301"}, {"8315", "NORVI"}, {"8316", "T2MED_PX"}, {"9218", "02.10"},
                   {"3000", "42"}}),
       "gdt_file_invalid"},
      {"record type other than 6301",
       gdt_record({{"8000", "6302"}, {"8100", ""}, {"8315", "NORVI"}, {"8316", "T2MED_PX"}, {"9218", "02.10"},
                   {"3000", "42"}}),
       "gdt_file_invalid"},
      {"two patient-number lines with the same number", gdt_hand_over("42", {{"3000", "42"}}), "gdt_file_invalid"},
      {"a second record-type line", gdt_hand_over("42", {{"8000", "6301"}}), "gdt_file_invalid"},
  };
  // Streaming c.name names the failing row.
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.bytes), c.expected) << c.name;
}

// The 8100 line must hold the total size of the record in exactly five digits; a record without it
// is refused as a file fault.
TEST(GdtParser, RecordLengthField) {
  // This record has the same lines as gdt_hand_over("42"), so that hand-over's size, written in
  // five digits, matches it.
  const auto with_length = [](std::string length) {
    return gdt_record({{"8000", "6301"}, {"8100", std::move(length)}, {"8315", "NORVI"}, {"8316", "T2MED_PX"},
                       {"9218", "02.10"}, {"3000", "42"}});
  };
  const std::size_t size = gdt_hand_over("42").size();
  char exact[6];
  // %05zu zero-pads to five digits, and the buffer of 6 leaves room for the terminator; a size of
  // 180 gives "00180".
  std::snprintf(exact, sizeof exact, "%05zu", size);
  char one_off[6];
  std::snprintf(one_off, sizeof one_off, "%05zu", size + 1);
  EXPECT_EQ(parse_outcome(with_length(exact)), "number 42");
  EXPECT_EQ(parse_outcome(with_length(one_off)), "gdt_file_invalid");
  // Four or six places change the line's own length: the value then can never match, shown by
  // numbers that would match the record of that other length.
  EXPECT_EQ(parse_outcome(with_length(std::to_string(size - 1).insert(0, 4 - std::to_string(size - 1).size(), '0'))),
            "gdt_file_invalid");
  // A leading zero, the first four digits of exact and the last digit of size + 1 give size + 1 in
  // six digits when no carry occurs. For example, 180 gives "000181", the size of the record whose
  // 8100 line is one byte longer.
  EXPECT_EQ(parse_outcome(with_length("0" + std::string(exact).substr(0, 4) + std::to_string(size + 1).back())),
            "gdt_file_invalid");
  // A space in place of the leading zero keeps five places but breaks the all-digit rule.
  EXPECT_EQ(parse_outcome(with_length(" " + std::string(exact).substr(1))), "gdt_file_invalid");
  const std::string missing = gdt_record(
      {{"8000", "6301"}, {"8315", "NORVI"}, {"8316", "T2MED_PX"}, {"9218", "02.10"}, {"3000", "42"}});
  EXPECT_EQ(parse_outcome(missing), "gdt_file_invalid");
}

// Field errors follow a fixed precedence whatever the order of the lines. The patient number
// outranks every other field, and the receiver outranks the version.
TEST(GdtParser, RequiredFieldsInTheirOrderOfPrecedence) {
  const auto record = [](std::vector<GdtLine> fields) {
    // Every record starts with the same two lines, so only the listed fields vary between rows.
    std::vector<GdtLine> lines = {{"8000", "6301"}, {"8100", ""}};
    lines.insert(lines.end(), fields.begin(), fields.end());
    return gdt_record(lines);
  };
  const GdtLine receiver{"8315", "NORVI"};
  const GdtLine sender{"8316", "T2MED_PX"};
  const GdtLine version{"9218", "02.10"};
  struct Case {
    const char* name;
    std::vector<GdtLine> fields;
    const char* expected;
  };
  // The number must be 1 to 20 digits, and leading zeros are kept. Receiver, sender and version
  // must match exactly, including case, trailing spaces and the version's leading zero.
  const Case cases[] = {
      {"20 digits", {receiver, sender, version, {"3000", "12345678901234567890"}}, "number 12345678901234567890"},
      {"leading zeros kept", {receiver, sender, version, {"3000", "000123"}}, "number 000123"},
      {"21 digits", {receiver, sender, version, {"3000", "123456789012345678901"}}, "gdt_patient_number_invalid"},
      {"a letter", {receiver, sender, version, {"3000", "12a4"}}, "gdt_patient_number_invalid"},
      {"empty number", {receiver, sender, version, {"3000", ""}}, "gdt_patient_number_invalid"},
      {"no number", {receiver, sender, version}, "gdt_patient_number_invalid"},
      {"receiver in lower case", {{"8315", "norvi"}, sender, version, {"3000", "1"}}, "gdt_receiver_invalid"},
      {"no receiver", {sender, version, {"3000", "1"}}, "gdt_receiver_invalid"},
      {"sender with a trailing space", {receiver, {"8316", "T2MED_PX "}, version, {"3000", "1"}},
       "gdt_sender_invalid"},
      {"no sender", {receiver, version, {"3000", "1"}}, "gdt_sender_invalid"},
      {"version without its leading zero", {receiver, sender, {"9218", "2.10"}, {"3000", "1"}},
       "gdt_version_unsupported"},
      {"version cut to four characters", {receiver, sender, {"9218", "02.1"}, {"3000", "1"}},
       "gdt_version_unsupported"},
      {"no version", {receiver, sender, {"3000", "1"}}, "gdt_version_unsupported"},
      {"wrong receiver and wrong version", {{"8315", "OTHER"}, sender, {"9218", "03.00"}, {"3000", "1"}},
       "gdt_receiver_invalid"},
      {"bad number wins over every later field", {{"8315", "X"}, {"8316", "Y"}, {"9218", "Z"}, {"3000", "x"}},
       "gdt_patient_number_invalid"},
      {"order of lines is free", {version, {"3000", "7"}, sender, receiver}, "number 7"},
  };
  // All rows reuse the same three valid lines unless a row swaps one out.
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(record(c.fields)), c.expected) << c.name;

  // A line fault wins over every field fault.
  std::string broken = record({receiver, sender, {"9218", "03.00"}, {"3000", "1"}});
  // Overwriting the record's last byte breaks the framing of the final line, while the version is
  // also wrong.
  broken.back() = 'x';
  EXPECT_EQ(parse_outcome(broken), "gdt_file_invalid");
}

}  // namespace
}  // namespace ordalo::t2med
