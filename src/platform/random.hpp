#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

// Random bytes from the operating system's cryptographic source.
namespace ordalo::platform {

// Fills `out` whole, or fails with the system's reason.
Result<void> random_bytes(std::span<std::uint8_t> out);

// 16 random bytes as 32 lower-case hexadecimal characters.
Result<std::string> random_hex16();

}  // namespace ordalo::platform
