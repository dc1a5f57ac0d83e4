#include "platform/linux/user_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ordalo::platform {

namespace {

std::string system_error_text(int code) { return std::system_category().message(code); }

Result<void> check_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail("cannot inspect the folder " + folder.string() + ": " + system_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail("the folder " + folder.string() + " is not a folder private to this user");
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> user_temp_folder() {
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = "/tmp/ordalo-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot create the folder " + folder.string() + ": " + system_error_text(errno));
    }
  }
  auto checked = check_private_folder(folder);
  if (!checked) return fail(checked.error());
  return folder;
}

}  // namespace ordalo::platform
