#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// The single-file package the program runs from, and its replacement by a newer one.
namespace ordalo::platform {

// The package file this process was started from (on Linux the AppImage that its runtime names
// in $APPIMAGE): an absolute path to a regular file. A program started any other way, such as
// a build or an unpacked folder, has none and cannot replace itself.
Result<std::filesystem::path> running_package();

// Replaces the package file with the bytes, all or nothing: they are written to a new file
// beside it, flushed to the disk and renamed over it. The new file is executable.
Result<void> replace_package(const std::filesystem::path& package, std::string_view bytes);

// Replaces the running process with the program, given these arguments (element 0 first).
// Returns only when that failed.
Result<void> replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace ordalo::platform
