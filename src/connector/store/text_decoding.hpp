#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Strict decoding of text that comes from outside (the credential store, the server's files):
// a byte sequence that is not exactly one well-formed encoding of some text is refused, never
// repaired.
namespace ordalo::connector {

// Little-endian UTF-16 into UTF-8. An odd byte count or an unpaired surrogate is refused.
std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes);

}  // namespace ordalo::connector
