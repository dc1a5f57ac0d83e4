#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// GDT hand-over records for tests, built line by line: each line gets its own length prefix and
// CR LF, and the record-length field (8100), when present, is filled with the record's final size.
namespace ordalo::testing {

struct GdtLine {
  std::string id;
  std::string content;
};

inline std::string gdt_line(std::string_view id, std::string_view content) {
  const std::size_t length = content.size() + 9;
  char prefix[4];
  std::snprintf(prefix, sizeof prefix, "%03zu", length % 1000);
  return std::string(prefix) + std::string(id) + std::string(content) + "\r\n";
}

// The record of these lines; a line "8100" whose content is empty is given the record's size.
inline std::string gdt_record(const std::vector<GdtLine>& lines) {
  std::string without_length;
  bool has_length = false;
  for (const auto& line : lines) {
    if (line.id == "8100" && line.content.empty()) {
      has_length = true;
    } else {
      without_length += gdt_line(line.id, line.content);
    }
  }
  const std::size_t size = without_length.size() + (has_length ? gdt_line("8100", "00000").size() : 0);
  char length[6];
  std::snprintf(length, sizeof length, "%05zu", size % 100000);
  std::string record;
  for (const auto& line : lines) {
    record += line.id == "8100" && line.content.empty() ? gdt_line("8100", length) : gdt_line(line.id, line.content);
  }
  return record;
}

// A well-formed hand-over of this patient number, with extra lines after the required ones.
inline std::string gdt_hand_over(std::string_view patient_number, const std::vector<GdtLine>& extra = {}) {
  std::vector<GdtLine> lines = {{"8000", "6301"},   {"8100", ""},         {"8315", "NORVI"},
                                {"8316", "T2MED_PX"}, {"9218", "02.10"}, {"3000", std::string(patient_number)}};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return gdt_record(lines);
}

}  // namespace ordalo::testing
