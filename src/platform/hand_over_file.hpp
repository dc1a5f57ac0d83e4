#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Files that another program hands over in a folder anyone may write to, named by their Windows
// path ("C:\GDT\norvi.gdt"): looked at without following links, opened so that no writer is
// admitted while the handle is open, and deleted only while their name still leads to the very
// file that was opened. The logical Windows path stays the program's form; the backend maps the
// drive onto a folder of its own.
namespace ordalo::platform {

// What the file layer tells of one file.
struct FileFacts {
  enum class Kind { Regular, Directory, Link, Other };
  Kind kind = Kind::Other;
  std::uint64_t volume = 0;                 // the volume (device) the file lies on
  std::array<std::uint64_t, 2> file_id{};   // 128-bit file identifier within that volume
  std::uint64_t size = 0;                   // bytes
  std::chrono::system_clock::time_point last_write;  // as the writer left it
  std::chrono::system_clock::time_point changed;     // the system's own change time, never set back

  bool operator==(const FileFacts&) const = default;
};

// Where drive C: of the Windows paths lies.
class WindowsDrive {
 public:
  explicit WindowsDrive(std::filesystem::path root) : root_(std::move(root)) {}
  // The drive of this system: $ORDALO_DRIVE_C, else $XDG_DATA_HOME/ordalo/drive_c, else
  // ~/.local/share/ordalo/drive_c.
  static WindowsDrive system();

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// True when the folder that holds the file exists as a folder, reached without following any
// link below the drive's root.
bool folder_of_is_plain(const WindowsDrive& drive, std::string_view windows_path);

// The facts of the path itself, not following a link; nullopt when it is missing or unreadable.
std::optional<FileFacts> facts_of_path(const WindowsDrive& drive, std::string_view windows_path);

// One handed-over file, open for reading.
class HandOverFile {
 public:
  enum class OpenFailure {
    Gone,     // no plain file at the path: missing, a link, a folder or anything but a file
    Refused,  // a writer holds it open, or the system refused to open it or to keep writers out
  };
  enum class Removal { Removed, NotThisFile, Failed };

  // Opens the file for reading only without blocking (a pipe cannot stall the caller). The open
  // fails while any writer holds the file open; afterwards writers are held off until the handle
  // closes, and `undisturbed` tells whether one tried.
  static std::expected<HandOverFile, OpenFailure> open(const WindowsDrive& drive, std::string_view windows_path);

  HandOverFile(HandOverFile&& other) noexcept;
  HandOverFile& operator=(HandOverFile&& other) noexcept;
  HandOverFile(const HandOverFile&) = delete;
  HandOverFile& operator=(const HandOverFile&) = delete;
  ~HandOverFile();

  std::optional<FileFacts> facts() const;
  // True when the open file is, right now, the file its Windows path names, spelt exactly.
  bool at_path(const WindowsDrive& drive, std::string_view windows_path) const;
  // Reads from the current position until the end of the file or until `into` is full; the
  // number of bytes read, or nullopt on a read error.
  std::optional<std::size_t> read(std::span<char> into) const;
  // False once a writer tried to open or truncate the file since it was opened.
  bool undisturbed() const;
  // Deletes the file's entry, but only while it still names this open file; otherwise the entry
  // is left as it is found.
  Removal remove();

 private:
  HandOverFile(int folder, int file, std::string name) : folder_(folder), file_(file), name_(std::move(name)) {}
  void close();

  int folder_ = -1;
  int file_ = -1;
  std::string name_;
};

}  // namespace ordalo::platform
