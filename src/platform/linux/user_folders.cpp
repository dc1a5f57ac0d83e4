/*
 * Finds the user's folders for temporary and configuration data. user_temp_folder prefers
 * XDG_RUNTIME_DIR and otherwise creates .cache/ordalo-runtime in the home folder. In both cases it
 * refuses the folder unless it is a real directory owned by this user, with no permission bits for
 * group or others. user_data_folder only joins an identifier under XDG_CONFIG_HOME or ~/.config
 * and creates nothing.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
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
  // lstat does not follow links, so a symbolic link to a folder fails the directory test.
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail("cannot inspect the folder " + folder.string() + ": " + system_error_text(errno));
  }
  // The mask 077 covers every group and other bit, so 0700 passes and 0750 fails.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail("the folder " + folder.string() + " is not a folder private to this user");
  }
  return {};
}

// The user's home: $HOME when it is an absolute path, else the account's home folder.
Result<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
  const passwd* account = ::getpwuid(::geteuid());
  if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] != '/') {
    return fail("this user has no home folder");
  }
  return std::filesystem::path(account->pw_dir);
}

// A folder under /tmp named after the user would be taken by whoever creates it first, so the
// fallback lives in the user's own home, where no other user can create anything.
Result<std::filesystem::path> private_folder_in_home() {
  auto home = home_folder();
  if (!home) return fail(home.error());
  const auto cache = *home / ".cache";
  // EEXIST is accepted so that an existing folder is reused; whether it is private is checked
  // afterwards in user_temp_folder.
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create the folder " + cache.string() + ": " + system_error_text(errno));
  }
  auto folder = cache / "ordalo-runtime";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create the folder " + folder.string() + ": " + system_error_text(errno));
  }
  return folder;
}

}  // namespace

Result<std::filesystem::path> user_temp_folder() {
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    auto fallback = private_folder_in_home();
    if (!fallback) return fail(fallback.error());
    folder = std::move(*fallback);
  }
  auto checked = check_private_folder(folder);
  if (!checked) return fail(checked.error());
  return folder;
}

Result<std::filesystem::path> user_data_folder(std::string_view identifier) {
  // Only a single path element is allowed, so the result stays directly under the configuration
  // folder.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
      identifier == "..") {
    return fail("the application identifier cannot name a folder");
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / identifier;
  auto home = home_folder();
  if (!home) return fail(home.error());
  return *home / ".config" / identifier;
}

std::optional<std::filesystem::path> environment_folder(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // An empty or relative value is returned as it is.
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace ordalo::platform
