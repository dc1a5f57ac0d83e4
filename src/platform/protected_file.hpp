#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// Reading a file that the server on this PC left for its clients, only when no other user could
// have put it there: the base folder, every folder below it on the way and the file itself must
// belong to this user or to root and be writable by their owner alone.
namespace ordalo::platform {

// The whole file below `base` (a relative path of plain names; no link is followed below
// `base`), or nullopt when it is missing, unreadable, not a regular file, writable by another
// user, or longer than `max_bytes`.
std::optional<std::string> read_protected_file(const std::filesystem::path& base,
                                               const std::filesystem::path& relative,
                                               std::size_t max_bytes);

}  // namespace ordalo::platform
