#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Reading a whole small file that another program or the user put there (a connection file,
// T2med's configuration), and the conversions between a path and its text.
namespace ordalo::platform {

enum class FileFault {
  Missing,     // the entry cannot be looked at
  NotRegular,  // a folder, a FIFO, a device, or a link where links are refused
  TooLarge,    // longer than allowed, also when it grew while being read
  Unreadable,  // it could not be opened or read
};

// Whether a link in place of the file itself is followed; the folders above it may always be
// links (or, on Windows, junctions).
enum class FinalLink { Follow, Refuse };

// The whole file when it is a regular file of at most `max_bytes`. Nothing ever waits for a
// writer: a FIFO or device is refused before the first read.
std::expected<std::string, FileFault> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                        FinalLink final_link);

// The path as the bytes of its text: on Linux the name's own bytes, which need not be valid
// UTF-8, so callers that need text check them; on Windows its UTF-16 in UTF-8, nullopt when it
// holds an unpaired surrogate.
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path named by UTF-8 text (a page's or a server's): on Linux its bytes, on Windows its
// UTF-16, so that "Müller.pdf" names the same file on both.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace ordalo::platform
