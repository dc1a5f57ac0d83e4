#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace ordalo::platform {

// The user's own temporary folder: $XDG_RUNTIME_DIR, else ~/.cache/ordalo-runtime created 0700.
// Either must be a real folder of this user that nobody else may enter, so that another user
// cannot plant or read files there.
Result<std::filesystem::path> user_temp_folder();

}  // namespace ordalo::platform
