#include "platform/final_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ordalo::platform {

Result<std::filesystem::path> final_path(const std::filesystem::path& file) {
  // Opened for its name only: nothing is read, and a pipe or device is not woken.
  const int fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::error_code error;
  auto resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  ::close(fd);
  if (error) return fail(error.message());
  return resolved;
}

}  // namespace ordalo::platform
