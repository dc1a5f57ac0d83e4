#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace ordalo::platform {

// The path under which the system names the file once it is open: every link on the way
// resolved. Fails when the file cannot be opened.
Result<std::filesystem::path> final_path(const std::filesystem::path& file);

}  // namespace ordalo::platform
