/*
 * Parses a GDT hand-over in two passes. read_lines walks the lines and checks each one's
 * structure, keeping the contents of six known fields as views into the input. parse_gdt then
 * checks the record type, the stated record length against the whole input size, the patient
 * number, receiver, sender and version. Only the patient number leaves as a copy.
 */
#include "t2med/gdt_parser.hpp"

#include <array>
#include <optional>

namespace ordalo::t2med {
namespace {

constexpr std::string_view kFileInvalid = "gdt_file_invalid";

constexpr std::size_t kMinLineBytes = 9;  // length, field id and CR LF around an empty content

// The fields the parser reads; every other field id is skipped. Each may stand once.
enum Field : std::size_t { RecordType, RecordLength, PatientNumber, Receiver, Sender, Version, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldIds = {"8000", "8100", "3000", "8315", "8316", "9218"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::optional<std::size_t> field_of(std::string_view id) {
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    if (kFieldIds[field] == id) return field;
  }
  return std::nullopt;
}

// The contents of the fields of interest as views into the input; none for a field not seen.
using Contents = std::array<std::optional<std::string_view>, kFieldCount>;

// Walks every line; nullopt when the structure of any line is at fault.
std::optional<Contents> read_lines(std::string_view bytes) {
  Contents contents;
  std::size_t offset = 0;
  std::size_t lines = 0;
  while (offset < bytes.size()) {
    const std::string_view rest = bytes.substr(offset);
    // The line cap counts every line, skipped fields included. A tail shorter than the smallest
    // line is refused.
    if (lines == kMaxGdtLines || rest.size() < kMinLineBytes) return std::nullopt;
    if (!all_digits(rest.substr(0, 3))) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(rest[0] - '0') * 100 +
                               static_cast<std::size_t>(rest[1] - '0') * 10 + static_cast<std::size_t>(rest[2] - '0');
    // Refusing lengths past the rest keeps every index inside the input. A length of at least 9
    // keeps length - 2 past the id.
    if (length < kMinLineBytes || length > rest.size()) return std::nullopt;
    const std::string_view id = rest.substr(3, 4);
    if (!all_digits(id)) return std::nullopt;
    if (rest[length - 2] != '\r' || rest[length - 1] != '\n') return std::nullopt;
    // For example, "0138000" followed by "6301" and CR LF is 13 bytes, giving content
    // rest.substr(7, 4) = "6301".
    const std::string_view content = rest.substr(7, length - kMinLineBytes);
    // A CR or LF inside the content is refused, so CR LF can only end a line.
    if (content.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    const auto field = field_of(id);
    // The first line must be the record type field.
    if (lines == 0 && field != RecordType) return std::nullopt;
    if (field) {
      // A known field appearing a second time is refused. Unknown ids may repeat freely.
      if (contents[*field]) return std::nullopt;
      contents[*field] = content;
    }
    offset += length;
    ++lines;
  }
  return contents;
}

bool record_length_matches(std::optional<std::string_view> value, std::size_t actual) {
  // Exactly five digits: a 123-byte file must state "00123".
  if (!value || value->size() != 5 || !all_digits(*value)) return false;
  std::size_t stated = 0;
  for (const char c : *value) stated = stated * 10 + static_cast<std::size_t>(c - '0');
  return stated == actual;
}

bool is_patient_number(std::optional<std::string_view> value) {
  return value && !value->empty() && value->size() <= 20 && all_digits(*value);
}

}  // namespace

Result<std::string> parse_gdt(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxGdtFileBytes) return fail(std::string(kFileInvalid));
  const auto contents = read_lines(bytes);
  if (!contents) return fail(std::string(kFileInvalid));
  const auto& fields = *contents;
  if (fields[RecordType] != "6301") return fail(std::string(kFileInvalid));
  if (!record_length_matches(fields[RecordLength], bytes.size())) return fail(std::string(kFileInvalid));
  if (!is_patient_number(fields[PatientNumber])) return fail("gdt_patient_number_invalid");
  if (fields[Receiver] != "NORVI") return fail("gdt_receiver_invalid");
  if (fields[Sender] != "T2MED_PX") return fail("gdt_sender_invalid");
  if (fields[Version] != "02.10") return fail("gdt_version_unsupported");
  // The contents are views into bytes, so the number is copied before returning.
  return std::string(*fields[PatientNumber]);
}

}  // namespace ordalo::t2med
