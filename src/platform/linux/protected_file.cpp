/*
 * Reads a file below a base folder only when the base, every folder on the way and the file itself
 * are owned by this user or root and writable by nobody else. The walk opens each path element
 * relative to the descriptor of the one before and refuses symbolic links, so a name swapped after
 * its check cannot redirect the read. Any refusal or failure gives nullopt, with no reason.
 */
#include "platform/protected_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace ordalo::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Move assignment swaps the descriptors, so the one replaced is closed by the moved-from
  // object's destructor. In the walk below, the previous folder closes when next goes out of
  // scope.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Only this user and root may be able to change it.
bool owner_alone_can_write(const struct stat& status) {
  const bool owner_trusted = status.st_uid == ::geteuid() || status.st_uid == 0;
  return owner_trusted && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The object is checked by its descriptor, so the type and ownership tested are those of what was
// actually opened.
bool is_trusted(const Descriptor& fd, mode_t expected_type) {
  struct stat status {};
  return ::fstat(fd.get(), &status) == 0 && (status.st_mode & S_IFMT) == expected_type &&
         owner_alone_can_write(status);
}

}  // namespace

std::optional<std::string> read_protected_file(const std::filesystem::path& base,
                                               const std::filesystem::path& relative,
                                               std::size_t max_bytes) {
  // The walk goes by descriptor, so what was checked is what is read.
  Descriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || !is_trusted(folder, S_IFDIR)) return std::nullopt;

  // For example, relative a/b/c.txt gives three names: a and b are walked as folders, and c.txt is
  // opened as the file.
  const auto names = std::vector<std::filesystem::path>(relative.begin(), relative.end());
  if (names.empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto& name = names[i];
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    Descriptor next(::openat(folder.get(), name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() || !is_trusted(next, S_IFDIR)) return std::nullopt;
    folder = std::move(next);
  }
  const auto& file_name = names.back();
  if (file_name.empty() || file_name == "." || file_name == "..") return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO, and the type check that follows then rejects
  // it.
  Descriptor file(::openat(folder.get(), file_name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || !is_trusted(file, S_IFREG)) return std::nullopt;

  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    // The read gives up as soon as the total would pass max_bytes. With 10000 allowed, the second
    // 8192-byte chunk makes 16384, and the read fails.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace ordalo::platform
