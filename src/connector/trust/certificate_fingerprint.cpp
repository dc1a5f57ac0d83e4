#include "connector/trust/certificate_fingerprint.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "connector/trust/pem_body.hpp"
#include "core/crypto.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kBitStringTag = 0x03;

// The identifier keeps the first half of the digest.
constexpr std::size_t kIdentifierBytes = 16;

// Blank, tab, line feed, vertical tab, form feed, carriage return.
bool is_whitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && is_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

using Bytes = std::span<const std::uint8_t>;

// One DER element: its tag, its content, and what follows it.
struct Element {
  std::uint8_t tag;
  Bytes content;
  Bytes rest;
};

// Reads the element at the start of the input. Only the definite length forms are accepted, each
// in its shortest encoding, and the content must lie inside the input.
std::optional<Element> read_element(Bytes input) {
  if (input.size() < 2) return std::nullopt;
  const std::uint8_t tag = input[0];
  const std::uint8_t first = input[1];
  std::size_t header = 2;
  std::uint64_t length = first;
  if (first >= 0x80) {
    const std::size_t count = first & 0x7f;
    // 0x80 alone is the indefinite form; more than 8 length bytes cannot be a size.
    if (count == 0 || count > 8 || input.size() - header < count) return std::nullopt;
    if (input[header] == 0) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input[header + i];
    if (length < 0x80) return std::nullopt;
    header += count;
  }
  if (length > input.size() - header) return std::nullopt;
  const auto size = static_cast<std::size_t>(length);
  return Element{tag, input.subspan(header, size), input.subspan(header + size)};
}

// The outer shape of an X.509 certificate: a SEQUENCE filling the input that holds exactly the
// to-be-signed SEQUENCE, the algorithm SEQUENCE and the signature BIT STRING. The content of the
// three is not examined: the identifier only has to name these exact bytes.
bool has_certificate_shape(Bytes der) {
  const auto outer = read_element(der);
  if (!outer || outer->tag != kSequenceTag || !outer->rest.empty()) return false;
  const auto signed_part = read_element(outer->content);
  if (!signed_part || signed_part->tag != kSequenceTag || signed_part->content.empty())
    return false;
  const auto algorithm = read_element(signed_part->rest);
  if (!algorithm || algorithm->tag != kSequenceTag || algorithm->content.empty()) return false;
  const auto signature = read_element(algorithm->rest);
  return signature && signature->tag == kBitStringTag && signature->content.size() >= 2 &&
         signature->content[0] == 0 && signature->rest.empty();
}

}  // namespace

std::optional<std::string> certificate_fingerprint(std::string_view pem) {
  if (pem.size() > kCertificatePemLimit) return std::nullopt;
  if (std::ranges::any_of(pem, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  const std::string_view block = trim_whitespace(pem);
  if (block.size() < kBeginMarker.size() + kEndMarker.size() || !block.starts_with(kBeginMarker) ||
      !block.ends_with(kEndMarker)) {
    return std::nullopt;
  }
  const auto der =
      pem_body_bytes(block.substr(kBeginMarker.size(), block.size() - kBeginMarker.size() - kEndMarker.size()));
  if (!der || !has_certificate_shape(*der)) return std::nullopt;

  const crypto::Digest digest = crypto::sha256(*der);
  return crypto::to_hex(std::span(digest).first(kIdentifierBytes));
}

}  // namespace ordalo::connector
