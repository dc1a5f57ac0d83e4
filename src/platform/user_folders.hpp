#pragma once

#include <filesystem>
#include <optional>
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

// The folder an environment variable of Windows' (ProgramData, LOCALAPPDATA) names, nullopt when
// it is not set: on Windows read from the wide environment, so that "C:\Users\Jürgen" keeps its
// name; on Linux the variable's bytes.
std::optional<std::filesystem::path> environment_folder(std::string_view name);

}  // namespace ordalo::platform
