#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace ordalo::platform {

enum class NewFile { Created, Existed };

// Creates the file with the bytes, flushed to the disk, unless an entry of that name exists
// already; an existing one stays as it is. A link in the file's place is never followed.
Result<NewFile> create_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ordalo::platform
