/*
 * Checks a minisign signature over a message with an Ed25519 public key, using OpenSSL. verify
 * parses the key text and the four-line signature text, requires their key ids to match, then
 * checks the main signature over either the message itself or its BLAKE2b-512 digest. It then
 * checks the global signature over the signature bytes followed by the trusted comment, and only
 * when both hold does it hand back that comment. Each check builds and frees its own OpenSSL
 * objects, so no state is shared between calls.
 */
#include "framework/update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto.hpp"

namespace ordalo::framework::minisign {

namespace {

constexpr std::size_t kKeyIdLength = 8;
constexpr std::size_t kPublicKeyLength = 32;
constexpr std::size_t kSignatureLength = 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using Bytes = std::vector<unsigned char>;

// Filled from the decoded key line: "Ed", then 8 id bytes, then 32 key bytes, 42 bytes in all.
struct PublicKey {
  std::array<unsigned char, kKeyIdLength> id{};
  std::array<unsigned char, kPublicKeyLength> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 digest of the message
  std::array<unsigned char, kKeyIdLength> key_id{};
  std::array<unsigned char, kSignatureLength> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kSignatureLength> global_signature{};
};

// The file's lines without their line breaks ("\r\n" or "\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A last line without a line break still counts. "a\n" gives just "a", but "a\n\n" gives "a" and
  // an empty line, which is why the readers drop trailing empty lines.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<Bytes> decode(std::string_view line) {
  auto bytes = crypto::base64_decode(line);
  if (!bytes) return std::nullopt;
  return Bytes(bytes->begin(), bytes->end());
}

Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Accepts either the bare base64 line or an untrusted comment followed by it.
  if (lines.empty() || lines.size() > 2) return fail("the public key is not a minisign key");
  if (lines.size() == 2 && !lines[0].starts_with("untrusted comment: ")) {
    return fail("the public key is not a minisign key");
  }
  auto bytes = decode(lines.back());
  if (!bytes || bytes->size() != 2 + kKeyIdLength + kPublicKeyLength || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd') {
    return fail("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, kKeyIdLength, key.id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdLength, kPublicKeyLength, key.key.begin());
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The order is fixed: untrusted comment, main signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a minisign signature");
  }
  auto main = decode(lines[1]);
  // 2 algorithm bytes, 8 key id bytes and 64 signature bytes, 74 in all.
  if (!main || main->size() != 2 + kKeyIdLength + kSignatureLength || (*main)[0] != 'E') {
    return fail("the signature is not a minisign signature");
  }
  Signature read;
  // 'D' marks a signature over the digest, 'd' one over the raw message; any other second byte is
  // rejected.
  if ((*main)[1] == 'D') {
    read.prehashed = true;
  } else if ((*main)[1] != 'd') {
    return fail("the signature uses an unknown algorithm");
  }
  std::copy_n(main->begin() + 2, kKeyIdLength, read.key_id.begin());
  std::copy_n(main->begin() + 2 + kKeyIdLength, kSignatureLength, read.signature.begin());
  auto global = decode(lines[3]);
  if (!global || global->size() != kSignatureLength) return fail("the trusted comment is not signed");
  std::copy(global->begin(), global->end(), read.global_signature.begin());
  // Only the text after the prefix is kept; it must match byte for byte what the global signature
  // covers.
  read.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return read;
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519_verifies(const PublicKey& key, std::span<const unsigned char, kSignatureLength> signature,
                      std::span<const unsigned char> message) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 hashes internally, so no digest is named; the one-shot EVP_DigestVerify is the form
  // that key type needs.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<Bytes> blake2b512(std::span<const unsigned char> message) {
  // Sized for the largest digest, then cut to the length OpenSSL reports (64 for BLAKE2b-512).
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1) {
    return std::nullopt;
  }
  digest.resize(length);
  return digest;
}

}  // namespace

Result<Verified> verify(std::string_view public_key, std::string_view signature,
                        std::span<const unsigned char> message) {
  auto key = read_public_key(public_key);
  if (!key) return fail(key.error());
  auto read = read_signature(signature);
  if (!read) return fail(read.error());
  // Rejects a key mismatch before any cryptographic work is done.
  if (read->key_id != key->id) return fail("the package was signed with another key");

  std::optional<Bytes> digest;
  if (read->prehashed) {
    digest = blake2b512(message);
    if (!digest) return fail("the package digest could not be computed");
  }
  // For "ED" the 64-byte digest is what was signed; for "Ed" it is the message as given.
  const std::span<const unsigned char> signed_bytes = digest ? std::span<const unsigned char>(*digest) : message;
  if (!ed25519_verifies(*key, read->signature, signed_bytes)) return fail("the package signature does not verify");

  // The global signature covers the signature and the trusted comment together.
  Bytes global_message(read->signature.begin(), read->signature.end());
  global_message.insert(global_message.end(), read->trusted_comment.begin(), read->trusted_comment.end());
  if (!ed25519_verifies(*key, read->global_signature, global_message)) {
    return fail("the trusted comment signature does not verify");
  }
  // The comment is returned only after both signatures have verified, so the caller can rely on
  // its content.
  return Verified{std::move(read->trusted_comment)};
}

}  // namespace ordalo::framework::minisign
