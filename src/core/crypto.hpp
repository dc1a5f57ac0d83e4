#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ordalo::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view text);

enum class HexCase { Lower, Upper };
std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::Lower);

// SHA-256 of the text as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// True when both are hexadecimal digests of the same bytes, compared without regard to case.
bool hex_equal_ignoring_case(std::string_view a, std::string_view b);

// Standard base64 (RFC 4648 §4) with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// Strict decoding: only the canonical encoding of some byte string is accepted (padding
// required, no blanks or line breaks, unused bits of the last symbol zero).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Overwrites the memory with zeros in a way the compiler does not remove as a dead store, for
// secrets and patient data before their memory goes back.
void wipe(std::span<std::byte> memory);

}  // namespace ordalo::crypto
