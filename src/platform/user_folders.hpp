#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace ordalo::platform {

// The user's own temporary folder: $XDG_RUNTIME_DIR, else ~/.cache/ordalo-runtime created 0700.
// Either must be a real folder of this user that nobody else may enter, so that another user
// cannot plant or read files there.
Result<std::filesystem::path> user_temp_folder();

// The user's folder of the application's own data that follows the user (roaming): on Linux
// $XDG_CONFIG_HOME, else ~/.config, joined with the application identifier. Not created here.
Result<std::filesystem::path> user_data_folder(std::string_view identifier);

}  // namespace ordalo::platform
