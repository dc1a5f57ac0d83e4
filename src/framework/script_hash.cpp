#include "framework/script_hash.hpp"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

namespace ordalo::framework {

std::string script_hash_source(std::string_view script) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(script.data(), script.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    // SHA-256 is always built into OpenSSL; a failure here is a broken installation.
    throw std::runtime_error("SHA-256 is not available");
  }

  // Base64 of 32 bytes is 44 characters; EVP_EncodeBlock adds a terminating NUL.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int encoded_size = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));

  std::string source = "'sha256-";
  source.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(encoded_size));
  source += '\'';
  return source;
}

}  // namespace ordalo::framework
