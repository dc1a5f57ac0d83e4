/*
 * Finds the single-file package the program runs from, swaps it for new bytes, and replaces the
 * running process with another program. replace_package writes the bytes to a hidden sibling file
 * and flushes it, then renames it over the package. The path therefore names either the old
 * package or the complete new one at each moment. Every step works relative to one open folder
 * descriptor, so the temporary and the final name always sit in the same folder and the rename
 * stays within one file system.
 */
#include "platform/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/random.hpp"

namespace ordalo::platform {

namespace {

// This must run right after the failing call, because the message is read from errno and any later
// call may change it.
std::string because(std::string what) { return what + ": " + std::system_category().message(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Marks the descriptor closed before closing it, so the destructor never closes it a second
  // time. It reports whether close succeeded, which after writing can show a failed flush.
  bool close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Repeats write until every byte is out, since one call may take only part of them. EINTR is
// retried, and any other zero or negative result ends with false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> running_package() {
  const char* named = std::getenv("APPIMAGE");
  if (named == nullptr || named[0] != '/') return fail("the program was not started from a single-file package");
  struct stat info {};
  // lstat does not follow a symbolic link, so a link named by APPIMAGE fails the regular-file test
  // below.
  if (::lstat(named, &info) != 0) return fail(because("the package cannot be inspected"));
  if (!S_ISREG(info.st_mode)) return fail("the package is not a regular file");
  return std::filesystem::path(named);
}

Result<void> replace_package(const std::filesystem::path& package, std::string_view bytes) {
  const auto folder_path = package.parent_path();
  const auto name = package.filename().string();
  Descriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(because("the package folder cannot be opened"));
  auto suffix = random_hex16();
  if (!suffix) return fail(suffix.error());
  // The leading dot hides the temporary, and the random suffix keeps two updates from choosing the
  // same name.
  const std::string temporary = "." + name + ".update-" + *suffix;

  // The file is created as 0700 and widened to 0755 only after all bytes are written.
  Descriptor file(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (file.get() < 0) return fail(because("the new package cannot be created"));
  const bool written = write_all(file.get(), bytes) && ::fchmod(file.get(), 0755) == 0 &&
                       ::fsync(file.get()) == 0 && file.close_checked();
  if (!written) {
    // The reason is built before unlinkat, which could otherwise overwrite errno.
    auto reason = because("the new package cannot be written");
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(reason);
  }
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    auto reason = because("the package cannot be replaced");
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(reason);
  }
  // The rename is durable only once the folder itself is on the disk.
  ::fsync(folder.get());
  return {};
}

Result<void> replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail(because("the program cannot be started"));
}

}  // namespace ordalo::platform
