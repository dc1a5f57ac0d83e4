/*
 * Reads the hand-over file only after a chain of checks: its folder is plain, it is a regular file
 * of 1 to kMaxGdtFileBytes bytes, its last write is neither in the future nor older than
 * kGdtFileMaxAge, and it looks the same by path, when opened, and before and after the read. The
 * content is parsed for the patient number and summed up as a GdtFileIdentity. Deletion reopens
 * the fixed path, rereads the file through the same check, requires that identity field by field,
 * and asks the binding check last.
 */
#include "t2med/gdt_file.hpp"

#include <optional>
#include <span>
#include <vector>

#include "core/crypto.hpp"
#include "t2med/gdt_launch.hpp"
#include "t2med/gdt_parser.hpp"

namespace ordalo::t2med {
namespace {

using platform::FileFacts;
using platform::HandOverFile;

constexpr std::string_view kUnavailable = "gdt_file_unavailable";
constexpr std::string_view kExpired = "gdt_file_expired";
constexpr std::string_view kChanged = "gdt_file_changed";
constexpr std::string_view kCleanupFailed = "gdt_cleanup_failed";
constexpr std::string_view kBindingChanged = "gdt_binding_changed";

// The file's content in memory, overwritten with zeros before the memory goes back.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t capacity) : bytes_(capacity) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  // Copying is deleted so that no second, unwiped copy of the content can exist; the wipe covers
  // the whole buffer, not just the bytes read.
  ~WipedBytes() { crypto::wipe(std::as_writable_bytes(std::span(bytes_))); }

  std::span<char> buffer() { return bytes_; }
  std::string_view view(std::size_t size) const { return {bytes_.data(), size}; }

 private:
  std::vector<char> bytes_;
};

bool is_plain_file_of_allowed_size(const FileFacts& facts) {
  return facts.kind == FileFacts::Kind::Regular && facts.size >= 1 && facts.size <= kMaxGdtFileBytes;
}

struct ContentAndIdentity {
  std::size_t size = 0;
  GdtFileIdentity identity;
};

// Reads the open file into `bytes` and tells what was read: the file must look the same before
// and after the read, and no writer may have tried to open it meanwhile.
std::optional<ContentAndIdentity> read_gdt_bytes(const HandOverFile& file, WipedBytes& bytes, const GdtFiles& files) {
  const auto before = file.facts();
  if (!before || !is_plain_file_of_allowed_size(*before)) return std::nullopt;
  // One byte more than allowed, so that a file that grew shows.
  const auto read = file.read(bytes.buffer().first(kMaxGdtFileBytes + 1));
  if (files.after_content_read) files.after_content_read();
  if (!read) return std::nullopt;
  const auto after = file.facts();
  if (!after || !is_plain_file_of_allowed_size(*after)) return std::nullopt;
  // A short read or a grown file fails here: with a size of 500 seen before, a file grown to 501
  // bytes reads 501, which differs.
  if (*read != before->size || after->size != before->size || after->last_write != before->last_write ||
      after->changed != before->changed || after->volume != before->volume || after->file_id != before->file_id) {
    return std::nullopt;
  }
  if (!file.undisturbed()) return std::nullopt;
  const std::string_view content = bytes.view(*read);
  return ContentAndIdentity{
      *read,
      GdtFileIdentity{crypto::sha256(content), before->volume, before->file_id, before->size, before->last_write,
                      before->changed},
  };
}

}  // namespace

Result<GdtFileRead> read_gdt_file(std::string_view path, const GdtFiles& files) {
  if (!platform::folder_of_is_plain(files.drive, path)) return fail(std::string(kUnavailable));
  const auto seen = platform::facts_of_path(files.drive, path);
  if (!seen || !is_plain_file_of_allowed_size(*seen)) return fail(std::string(kUnavailable));

  const auto now = files.now();
  // A last write in the future counts as unavailable, not expired. The age limit is strict: with
  // now at 10:02:00, a write at 10:00:00 is 120 s old and passes, while one at 09:59:59 has
  // expired.
  if (seen->last_write > now) return fail(std::string(kUnavailable));
  if (now - seen->last_write > kGdtFileMaxAge) return fail(std::string(kExpired));

  auto file = HandOverFile::open(files.drive, path);
  if (!file || !file->at_path(files.drive, path)) return fail(std::string(kUnavailable));
  const auto opened = file->facts();
  // Catches a file swapped between the look by path and the open: size and last write must agree
  // with what was seen.
  if (!opened || !is_plain_file_of_allowed_size(*opened) || opened->size != seen->size ||
      opened->last_write != seen->last_write) {
    return fail(std::string(kUnavailable));
  }

  WipedBytes bytes(kMaxGdtFileBytes + 1);
  const auto content = read_gdt_bytes(*file, bytes, files);
  if (!content) return fail(std::string(kUnavailable));
  auto patient_number = parse_gdt(bytes.view(content->size));
  if (!patient_number) return fail(std::move(patient_number.error()));
  return GdtFileRead{std::move(*patient_number), content->identity};
}

Result<void> delete_gdt_file(const GdtFileIdentity& expected, const std::function<bool()>& binding_unchanged,
                             const GdtFiles& files) {
  const std::string_view path = kGdtHandOverPath;
  if (!platform::folder_of_is_plain(files.drive, path)) return fail(std::string(kChanged));
  auto file = HandOverFile::open(files.drive, path);
  if (!file) {
    // A file no longer there counts as changed; any other open failure counts as a failed cleanup.
    return fail(std::string(file.error() == HandOverFile::OpenFailure::Gone ? kChanged : kCleanupFailed));
  }
  if (!file->at_path(files.drive, path)) return fail(std::string(kChanged));
  {
    // Only the identity is used; the content goes at once.
    WipedBytes bytes(kMaxGdtFileBytes + 1);
    const auto content = read_gdt_bytes(*file, bytes, files);
    // A file that fails the read check is treated like one with another identity; the buffer is
    // wiped when this block ends, before anything is removed.
    if (!content || content->identity != expected) return fail(std::string(kChanged));
  }
  if (!file->at_path(files.drive, path)) return fail(std::string(kChanged));
  // Asked last, right before the removal, so that a login change during the checks above leaves
  // the file in place.
  if (!binding_unchanged()) return fail(std::string(kBindingChanged));
  switch (file->remove()) {
    case HandOverFile::Removal::Removed:
      return {};
    case HandOverFile::Removal::NotThisFile:
      return fail(std::string(kChanged));
    case HandOverFile::Removal::Failed:
      break;
  }
  return fail(std::string(kCleanupFailed));
}

}  // namespace ordalo::t2med
