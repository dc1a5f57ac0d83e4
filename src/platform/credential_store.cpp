/*
 * Keeps secret bytes in a vector that crypto::wipe zeroes at destruction and before a move
 * assignment overwrites it. A moved-from object is cleared, so only one owner ever wipes the
 * bytes.
 */
#include "platform/credential_store.hpp"

#include <span>
#include <utility>

#include "core/crypto.hpp"

namespace ordalo::platform {

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  crypto::wipe(std::as_writable_bytes(std::span(bytes_)));
  bytes_.clear();
}

}  // namespace ordalo::platform
