#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

// The GDT hand-over record T2med writes: GDT 2.10, record type 6301, from "T2MED_PX" to "NORVI".
// Of its fields only the patient number is taken; names, birth date and the rest are skipped
// unread, so no other patient data ever enters the program from the file.
namespace ordalo::t2med {

inline constexpr std::size_t kMaxGdtFileBytes = 65536;
inline constexpr std::size_t kMaxGdtLines = 256;

// The patient number (1 to 20 ASCII digits, leading zeros kept) of a well-formed hand-over, or
// one of "gdt_file_invalid", "gdt_patient_number_invalid", "gdt_receiver_invalid",
// "gdt_sender_invalid", "gdt_version_unsupported". A fault in the structure of any line wins
// over every field check; the field checks then run in that fixed order. Pure; never throws.
Result<std::string> parse_gdt(std::string_view bytes);

}  // namespace ordalo::t2med
