/*
 * Creates a file that must not exist yet and writes the given bytes to it, flushed to disk. Any
 * existing entry of that name, even a dangling symbolic link, is reported as Existed rather than
 * as a failure.
 */
#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ordalo::platform {

Result<NewFile> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // O_EXCL makes the check and the creation one step, so when two callers race for the name only
    // one gets Created.
    if (errno == EEXIST) return NewFile::Existed;
    return fail("cannot create " + path.string() + ": " + std::system_category().message(errno));
  }
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return fail("cannot write " + path.string());
  return NewFile::Created;
}

}  // namespace ordalo::platform
