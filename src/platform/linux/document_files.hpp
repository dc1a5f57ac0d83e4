#pragma once

#include "platform/document_files.hpp"

namespace ordalo::platform {

// Plain POSIX files: O_EXCL creation without following links, fsync, and moves by
// renameat2(RENAME_NOREPLACE), or link + unlink where the file system has no such rename.
// rename() is never used: it would replace a file that appeared at the destination.
class LinuxDocumentFiles final : public DocumentFiles {
 public:
  bool entry_exists(const std::filesystem::path& path) override;
  std::expected<std::unique_ptr<NewFile>, CreateFailure> create_new(const std::filesystem::path& path) override;
  Result<void> move_without_overwrite(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void remove(const std::filesystem::path& path) override;
  std::uint64_t process_id() override;
};

}  // namespace ordalo::platform
