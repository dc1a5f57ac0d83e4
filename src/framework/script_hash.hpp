#pragma once

#include <string>
#include <string_view>

namespace ordalo::framework {

// The content-security-policy source that allows one script by its content:
// "'sha256-" + standard base64 of the SHA-256 digest of the script's bytes + "'".
// The asset embedder computes the table's hash list with it at build time.
std::string script_hash_source(std::string_view script);

}  // namespace ordalo::framework
