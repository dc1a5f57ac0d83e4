#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ordalo::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<FileFault> judge(const struct stat& info, std::size_t max_bytes) {
  if (!S_ISREG(info.st_mode)) return FileFault::NotRegular;
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return FileFault::TooLarge;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, FileFault> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                        FinalLink final_link) {
  const bool refuse_link = final_link == FinalLink::Refuse;
  struct stat info {};
  const int looked = refuse_link ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
  if (looked != 0) return std::unexpected(FileFault::Missing);
  if (const auto fault = judge(info, max_bytes)) return std::unexpected(*fault);

  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and the second look at the
  // opened file closes the gap in which the entry could be swapped for something else.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (refuse_link ? O_NOFOLLOW : 0);
  const Descriptor file(::open(path.c_str(), flags));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return std::unexpected(FileFault::Unreadable);
  if (const auto fault = judge(info, max_bytes)) return std::unexpected(*fault);

  // One byte more than allowed tells a file that grew meanwhile from one at the limit.
  std::string bytes(max_bytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(FileFault::Unreadable);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_bytes) return std::unexpected(FileFault::TooLarge);
  bytes.resize(filled);
  return bytes;
}

std::optional<std::string> path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace ordalo::platform
