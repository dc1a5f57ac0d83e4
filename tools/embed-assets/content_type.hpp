#pragma once

#include <optional>
#include <string_view>

namespace embed_assets {

// The bare MIME type served for a front-end file, chosen by its extension; nothing for an
// extension the front end does not use, so a new kind of file is a build error, not a guess.
std::optional<std::string_view> content_type_for(std::string_view path);

// Whether the file is a script whose hash goes into the content-security policy.
bool is_script(std::string_view path);

}  // namespace embed_assets
