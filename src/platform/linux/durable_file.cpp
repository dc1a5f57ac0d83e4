/*
 * Replaces a file's content so that a crash leaves either the old bytes or the new ones. The bytes
 * go to a hidden draft beside the file and are synced to disk. The draft is then renamed over the
 * target through a descriptor of the folder, and the folder itself is synced.
 */
#include "platform/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ordalo::platform {
namespace {

std::string system_error_text() { return std::system_category().message(errno); }

// Writes all the bytes and brings them to the disk; closes the descriptor in any case.
bool write_and_sync(int fd, std::string_view bytes) {
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried, and a write that returns zero counts as a failure so the
    // loop cannot spin.
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) written += static_cast<std::size_t>(put);
  }
  // fsync runs only when every byte was written, while close runs in any case so the descriptor
  // never leaks.
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::filesystem::path durable_file_draft(const std::filesystem::path& path) {
  // For /home/u/notes.txt the draft is /home/u/.notes.txt.draft. Keeping it in the same folder
  // keeps the rename on one file system, where it is atomic.
  return path.parent_path() / ("." + path.filename().string() + ".draft");
}

Result<void> replace_file_durably(const std::filesystem::path& path, std::string_view bytes) {
  const auto draft = durable_file_draft(path);
  // With the folder opened once, creating the draft, renaming it and syncing all act on that same
  // folder, even if its path changes in the meantime.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail("cannot open the folder of " + path.string() + ": " + system_error_text());

  Result<void> outcome;
  // O_TRUNC drops what an earlier draft left behind, O_NOFOLLOW refuses a link placed at the draft
  // name, and 0600 keeps the draft private.
  const int fd = ::openat(folder, draft.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    outcome = fail("cannot create " + draft.string() + ": " + system_error_text());
  } else if (!write_and_sync(fd, bytes)) {
    outcome = fail("cannot write " + draft.string() + ": " + system_error_text());
  } else if (::renameat(folder, draft.filename().c_str(), folder, path.filename().c_str()) != 0) {
    outcome = fail("cannot put " + draft.string() + " in place: " + system_error_text());
  } else if (::fsync(folder) != 0) {
    // The rename may not have reached the disk yet; the caller must not rely on it.
    outcome = fail("cannot sync the folder of " + path.string() + ": " + system_error_text());
  }
  // The draft is removed only when it was actually created, so a failed create never unlinks an
  // entry it did not make.
  if (!outcome && fd >= 0) ::unlinkat(folder, draft.filename().c_str(), 0);
  ::close(folder);
  return outcome;
}

}  // namespace ordalo::platform
