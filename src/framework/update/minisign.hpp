#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Checks of minisign signatures (Ed25519), as the update facility uses them: the package must be
// signed by the configured key, either over its bytes ("Ed") or over their BLAKE2b-512 digest
// ("ED", minisign's default), and the trusted comment must carry the key's global signature.
namespace ordalo::framework::minisign {

struct Verified {
  std::string trusted_comment;  // the text after "trusted comment: ", without the line break
};

// `public_key` is a minisign public-key file (comment line and key line) or its key line
// alone; `signature` a minisign signature file. The error says in English what did not match.
Result<Verified> verify(std::string_view public_key, std::string_view signature,
                        std::span<const unsigned char> message);

}  // namespace ordalo::framework::minisign
