/*
 * Fills a buffer with random bytes from the kernel's generator.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace ordalo::platform {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped;
    // EINTR is retried.
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::system_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace ordalo::platform
