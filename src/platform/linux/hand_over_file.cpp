#include "platform/hand_over_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/random.hpp"

namespace ordalo::platform {
namespace {

// A descriptor closed when it goes out of scope, unless it was handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The names below the drive's root of a path "C:\folder\…\file"; nullopt for any other drive
// and for names that could leave their folder.
std::optional<std::vector<std::string>> names_on_drive_c(std::string_view windows_path) {
  if (windows_path.size() < 4 || (windows_path[0] != 'C' && windows_path[0] != 'c') || windows_path[1] != ':' ||
      windows_path[2] != '\\') {
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::string_view rest = windows_path.substr(3);
  while (true) {
    const auto separator = rest.find('\\');
    const std::string_view name = rest.substr(0, separator);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    names.emplace_back(name);
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return names;
}

// The folder holding the file, walked down from the drive's root without following a link,
// and the file's own name.
struct FolderAndName {
  Descriptor folder;
  std::string name;
};

std::optional<FolderAndName> open_folder_of(const WindowsDrive& drive, std::string_view windows_path) {
  auto names = names_on_drive_c(windows_path);
  if (!names) return std::nullopt;
  // The drive's root is this system's own setting and may itself lie behind a link.
  Descriptor folder(::open(drive.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    Descriptor next(::openat(folder.get(), (*names)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::nullopt;
    folder = std::move(next);
  }
  return FolderAndName{std::move(folder), std::move(names->back())};
}

std::chrono::system_clock::time_point time_of(const struct timespec& stamp) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(stamp.tv_sec) + nanoseconds(stamp.tv_nsec)));
}

FileFacts facts_from(const struct stat& info) {
  FileFacts facts;
  if (S_ISREG(info.st_mode)) {
    facts.kind = FileFacts::Kind::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    facts.kind = FileFacts::Kind::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    facts.kind = FileFacts::Kind::Link;
  }
  facts.volume = static_cast<std::uint64_t>(info.st_dev);
  facts.file_id = {0, static_cast<std::uint64_t>(info.st_ino)};
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.last_write = time_of(info.st_mtim);
  facts.changed = time_of(info.st_ctim);
  return facts;
}

// The open file as the kernel names it now.
std::optional<std::string> final_path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// A read lease is granted only while nobody holds the file open for writing, and while it is
// held, an open for writing or a truncation waits until the lease is given back. The kernel
// announces such an attempt with a signal; SIGURG is ignored unless a program asks for it, so
// the announcement can never end the process, and `undisturbed` reads the attempt from the
// lease itself.
bool keep_writers_out(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

}  // namespace

WindowsDrive WindowsDrive::system() {
  if (const char* drive = std::getenv("ORDALO_DRIVE_C"); drive != nullptr && *drive != '\0') {
    return WindowsDrive(drive);
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return WindowsDrive(std::filesystem::path(data) / "ordalo" / "drive_c");
  }
  const char* home = std::getenv("HOME");
  return WindowsDrive(std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share" / "ordalo" / "drive_c");
}

bool folder_of_is_plain(const WindowsDrive& drive, std::string_view windows_path) {
  return open_folder_of(drive, windows_path).has_value();
}

std::optional<FileFacts> facts_of_path(const WindowsDrive& drive, std::string_view windows_path) {
  auto place = open_folder_of(drive, windows_path);
  if (!place) return std::nullopt;
  struct stat info {};
  if (::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return facts_from(info);
}

std::expected<HandOverFile, HandOverFile::OpenFailure> HandOverFile::open(const WindowsDrive& drive,
                                                                          std::string_view windows_path) {
  auto place = open_folder_of(drive, windows_path);
  if (!place) return std::unexpected(OpenFailure::Gone);
  // Only a plain file is opened at all: opening a device can have effects of its own.
  struct stat info {};
  if (::fstatat(place->folder.get(), place->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno == ENOENT ? OpenFailure::Gone : OpenFailure::Refused);
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(OpenFailure::Gone);
  Descriptor file(::openat(place->folder.get(), place->name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    return std::unexpected(errno == ENOENT || errno == ELOOP ? OpenFailure::Gone : OpenFailure::Refused);
  }
  // What was opened may have been swapped in after the look above.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(OpenFailure::Refused);
  if (!S_ISREG(info.st_mode)) return std::unexpected(OpenFailure::Gone);
  if (!keep_writers_out(file.get())) return std::unexpected(OpenFailure::Refused);
  return HandOverFile(place->folder.release(), file.release(), std::move(place->name));
}

HandOverFile::HandOverFile(HandOverFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), file_(std::exchange(other.file_, -1)), name_(std::move(other.name_)) {}

HandOverFile& HandOverFile::operator=(HandOverFile&& other) noexcept {
  if (this != &other) {
    close();
    folder_ = std::exchange(other.folder_, -1);
    file_ = std::exchange(other.file_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

HandOverFile::~HandOverFile() { close(); }

void HandOverFile::close() {
  // Closing the file gives its lease back, and a waiting writer goes on.
  if (file_ >= 0) ::close(std::exchange(file_, -1));
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

std::optional<FileFacts> HandOverFile::facts() const {
  struct stat info {};
  if (::fstat(file_, &info) != 0) return std::nullopt;
  return facts_from(info);
}

bool HandOverFile::at_path(const WindowsDrive& drive, std::string_view windows_path) const {
  const auto names = names_on_drive_c(windows_path);
  if (!names) return false;
  std::error_code error;
  std::filesystem::path expected = std::filesystem::canonical(drive.root(), error);
  if (error) return false;
  for (const auto& name : *names) expected /= name;
  const auto actual = final_path_of(file_);
  return actual && *actual == expected.native();
}

std::optional<std::size_t> HandOverFile::read(std::span<char> into) const {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = ::read(file_, into.data() + filled, into.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

bool HandOverFile::undisturbed() const { return ::fcntl(file_, F_GETLEASE) == F_RDLCK; }

HandOverFile::Removal HandOverFile::remove() {
  // There is no deleting through a handle here: the entry is first moved aside under a name
  // nobody else uses, then checked to be this file, and only then removed. An entry that turns
  // out to be another file goes back to its name.
  auto suffix = random_hex16();
  if (!suffix) return Removal::Failed;
  const std::string aside = "." + name_ + "." + *suffix + ".deleting";
  if (::renameat2(folder_, name_.c_str(), folder_, aside.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == ENOENT ? Removal::NotThisFile : Removal::Failed;
  }
  struct stat moved {};
  struct stat open {};
  const bool same = ::fstatat(folder_, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                    ::fstat(file_, &open) == 0 && moved.st_dev == open.st_dev && moved.st_ino == open.st_ino;
  if (same && ::unlinkat(folder_, aside.c_str(), 0) == 0) return Removal::Removed;
  ::renameat2(folder_, aside.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
  return same ? Removal::Failed : Removal::NotThisFile;
}

}  // namespace ordalo::platform
