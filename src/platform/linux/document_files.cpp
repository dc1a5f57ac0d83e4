#include "platform/linux/document_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace ordalo::platform {
namespace {

std::unexpected<std::string> system_error(std::string_view what) {
  return fail(std::string(what) + " Systemfehler: " + std::strerror(errno) + ".");
}

class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(int fd) : fd_(fd) {}
  ~PosixNewFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return system_error("write failed.");
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  Result<void> flush_to_disk() override {
    if (::fsync(fd_) != 0) return system_error("fsync failed.");
    return {};
  }

  Result<void> seek_to_start() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return system_error("seek failed.");
    return {};
  }

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return system_error("read failed.");
    }
  }

  Result<void> close() override {
    // The descriptor is gone after close() whatever it answers; only the answer is kept.
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) return system_error("close failed.");
    return {};
  }

 private:
  int fd_;
};

// The new name must reach the disk too, or a crash could lose the saved file after the answer.
void flush_folder_of(const std::filesystem::path& path) {
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

}  // namespace

bool LinuxDocumentFiles::entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::expected<std::unique_ptr<NewFile>, CreateFailure> LinuxDocumentFiles::create_new(
    const std::filesystem::path& path) {
  // O_EXCL refuses any existing entry, a dangling link included, and never follows one.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno == EEXIST ? CreateFailure::NameTaken : CreateFailure::Failed);
  return std::make_unique<PosixNewFile>(fd);
}

Result<void> LinuxDocumentFiles::move_without_overwrite(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    flush_folder_of(to);
    return {};
  }
  // Some file systems (and older kernels) have no such rename; a hard link also refuses an
  // existing destination, and the temporary name goes afterwards.
  if (errno != EINVAL && errno != ENOSYS) return system_error("rename failed.");
  if (::link(from.c_str(), to.c_str()) != 0) return system_error("link failed.");
  ::unlink(from.c_str());
  flush_folder_of(to);
  return {};
}

void LinuxDocumentFiles::remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::uint64_t LinuxDocumentFiles::process_id() { return static_cast<std::uint64_t>(::getpid()); }

DocumentFiles& system_document_files() {
  static LinuxDocumentFiles files;
  return files;
}

}  // namespace ordalo::platform
