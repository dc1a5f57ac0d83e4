/*
 * Computes SHA-256 through OpenSSL, writes bytes as hexadecimal, compares hexadecimal text without
 * regard to case, encodes and strictly decodes padded base64, and overwrites memory through
 * OPENSSL_cleanse. The string_view overloads pass the text's bytes unchanged to the span versions,
 * and sha256_hex chains sha256 into lower-case to_hex. Decoding looks up each symbol in a
 * 256-entry table built at compile time from the alphabet.
 */
#include "core/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace ordalo::crypto {

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  unsigned int length = 0;
  // EVP_Digest only fails on allocation failure, which the rest of the process would not survive.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return digest;
}

Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters) {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // Each byte gives two digits, high nibble first: 0x3A becomes "3a" or "3A".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view text) { return to_hex(sha256(text)); }

bool hex_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to F are folded, so other letters still differ by case: "AB" equals "ab", but "G"
    // does not equal "g".
    auto lower = [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of every byte as a base64 symbol, -1 for a byte that is none: a table, because a
// search of the alphabet per character made decoding a 32 MiB document take a second.
constexpr auto kSymbolValues = [] {
  std::array<std::int8_t, 256> values{};
  // Every byte outside the alphabet, '=' included, stays -1, so decoding refuses it wherever
  // padding is not allowed.
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

int symbol_value(char c) { return kSymbolValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four symbols per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  // One leftover byte yields two symbols and "==", and two leftover bytes yield three symbols and
  // "=".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Padding is required, so any length that is not a multiple of four is refused. An empty text
  // decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is recognised only in the last group, and '=' anywhere else fails as a symbol.
    // "QQ==" gives group 0x410000 and one byte. "QR==" leaves 0x1000 in the unused bits and is
    // refused below.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      int value = 0;
      if (k < 4 - padding) {
        value = symbol_value(text[i + k]);
        if (value < 0) return std::nullopt;
      }
      // Padded positions shift in zeros, so each group holds 24 bits before the unused-bit check.
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Canonical form only: the bits that padding leaves unused must be zero.
    if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

void wipe(std::span<std::byte> memory) {
  // An empty span is skipped without calling OpenSSL.
  if (!memory.empty()) OPENSSL_cleanse(memory.data(), memory.size());
}

}  // namespace ordalo::crypto
