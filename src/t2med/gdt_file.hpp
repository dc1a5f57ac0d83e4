#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/result.hpp"
#include "platform/hand_over_file.hpp"

// Reading and deleting the GDT hand-over file so that nothing but the file T2med wrote a moment
// ago, at exactly its place, is taken for the current patient, and the file deleted after the
// hand-over is the very file that was read.
namespace ordalo::t2med {

inline constexpr std::chrono::seconds kGdtFileMaxAge{120};

// What a successful read knows of the file; the delete compares against it field by field.
struct GdtFileIdentity {
  crypto::Digest digest{};                  // SHA-256 of the content as read
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> file_id{};
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point last_write;
  std::chrono::system_clock::time_point changed;  // the system's change time, which no writer can set back

  bool operator==(const GdtFileIdentity&) const = default;
};

struct GdtFileRead {
  std::string patient_number;
  GdtFileIdentity identity;
};

// Where and when the file is looked at.
struct GdtFiles {
  platform::WindowsDrive drive = platform::WindowsDrive::system();
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Runs after the content was read and before the file is looked at again: lets a test change
  // the file in the middle of a read.
  std::function<void()> after_content_read;
};

// Reads and parses the hand-over at `path` (callers pass kGdtHandOverPath). Fails with
// "gdt_file_unavailable", "gdt_file_expired" (last write more than 120 s before now) or the
// parser's code. The bytes read are overwritten with zeros before they are released.
Result<GdtFileRead> read_gdt_file(std::string_view path, const GdtFiles& files);

// Deletes kGdtHandOverPath when it is still the file of `expected` and `binding_unchanged`,
// asked right before the deletion, still answers true. Fails with "gdt_file_changed",
// "gdt_cleanup_failed" or "gdt_binding_changed"; the file then stays.
Result<void> delete_gdt_file(const GdtFileIdentity& expected, const std::function<bool()>& binding_unchanged,
                             const GdtFiles& files);

}  // namespace ordalo::t2med
