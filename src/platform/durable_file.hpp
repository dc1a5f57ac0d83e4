#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace ordalo::platform {

// Puts the bytes in place of the file so that a crash, a kill or a power cut at any moment
// leaves either the earlier file or the new one, never a mix: the bytes go to a temporary file
// beside it, reach the disk, and only then replace the file by rename, and the rename itself is
// made durable. The file and the temporary file are private to the user (0600); a link in their
// place is never followed. The folder must exist.
Result<void> replace_file_durably(const std::filesystem::path& path, std::string_view bytes);

// The temporary file replace_file_durably writes before the rename; a kill in between leaves it
// behind, and the next replacement overwrites it.
std::filesystem::path durable_file_draft(const std::filesystem::path& path);

}  // namespace ordalo::platform
