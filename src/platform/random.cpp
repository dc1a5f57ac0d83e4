/*
 * Draws 16 bytes from random_bytes and hexes them, passing any failure of the draw on.
 */
#include "platform/random.hpp"

#include <array>

#include "core/crypto.hpp"

namespace ordalo::platform {

Result<std::string> random_hex16() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return fail(filled.error());
  return crypto::to_hex(bytes);
}

}  // namespace ordalo::platform
