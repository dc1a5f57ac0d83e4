#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "core/result.hpp"

// Writing a document the user chose to save, next to its destination, so that a half-written
// file or a replaced one can never result. The documents layer drives the steps; this interface
// hides how the system does each one.
namespace ordalo::platform {

// A file this process has just made new; closed when destroyed.
class NewFile {
 public:
  virtual ~NewFile() = default;

  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Waits until the written bytes are on the disk.
  virtual Result<void> flush_to_disk() = 0;
  virtual Result<void> seek_to_start() = 0;
  // Fills the front of `buffer`; 0 at the end of the file.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
  virtual Result<void> close() = 0;
};

enum class CreateFailure { NameTaken, Failed };

class DocumentFiles {
 public:
  virtual ~DocumentFiles() = default;

  // Whether anything (file, folder, link, also a dangling one) stands at the path; a final link
  // is not followed. A lookup that fails counts as nothing there.
  virtual bool entry_exists(const std::filesystem::path& path) = 0;
  // Creates the file new for reading and writing; a name already taken (by anything, also a
  // dangling link) fails with NameTaken and leaves it alone.
  virtual std::expected<std::unique_ptr<NewFile>, CreateFailure> create_new(const std::filesystem::path& path) = 0;
  // Gives the file the destination's name; fails when something stands at the destination by
  // then, which stays as it was.
  virtual Result<void> move_without_overwrite(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes the file; a failure is ignored, there is nothing left to do about it.
  virtual void remove(const std::filesystem::path& path) = 0;
  // The id of this process, for names that differ between processes.
  virtual std::uint64_t process_id() = 0;
};

// The system's files for saving documents; they keep no state, so one serves every save.
DocumentFiles& system_document_files();

}  // namespace ordalo::platform
