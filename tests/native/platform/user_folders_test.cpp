/*
 * Checks where user_temp_folder puts the user's private temporary folder and which folders it
 * refuses, by setting HOME and XDG_RUNTIME_DIR around each call. ScopedVariable puts each variable
 * back, or removes it again, when it goes out of scope. The fixture gives every test a fresh home
 * under /tmp, which TearDown deletes.
 */
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ordalo::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedVariable {
 public:
  // Saves the old value before changing it, so the destructor can restore exactly what was there,
  // including the variable being absent.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Points at the caller's string, so that string must outlive the object; the literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

class UserTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ordalo-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Only the permission bits; 0 when stat fails, which matches no mode the tests expect.
  static unsigned mode_of(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
  }

  fs::path home_;
};

// Without XDG_RUNTIME_DIR the folder must not be a name under /tmp that another local user
// could create first; it is a private folder in the user's own home.
TEST_F(UserTempFolder, WithoutRuntimeDirAPrivateFolderInTheHome) {
  // An unset variable and a relative path both lead to the same folder in the home.
  for (const std::optional<std::string>& runtime : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    SCOPED_TRACE(runtime.value_or("(unset)"));
    ScopedVariable unset_runtime("XDG_RUNTIME_DIR", runtime);
    ScopedVariable home("HOME", home_.string());
    const auto folder = user_temp_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home_ / ".cache" / "ordalo-runtime");
    EXPECT_EQ(mode_of(*folder), 0700u);
    EXPECT_TRUE(user_temp_folder()) << "a second start finds the folder it made";
  }
}

TEST_F(UserTempFolder, FoldersOthersMayEnterAreRefused) {
  ScopedVariable home("HOME", home_.string());
  {
    ScopedVariable unset_runtime("XDG_RUNTIME_DIR", std::nullopt);
    // A folder that is already there with mode 0755 lets others enter it, so it is refused rather
    // than reused.
    fs::create_directories(home_ / ".cache" / "ordalo-runtime");
    ::chmod((home_ / ".cache" / "ordalo-runtime").c_str(), 0755);
    EXPECT_FALSE(user_temp_folder());
  }
  {
    ScopedVariable runtime("XDG_RUNTIME_DIR", home_.string());
    ::chmod(home_.c_str(), 0700);
    const auto folder = user_temp_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home_);
    ::chmod(home_.c_str(), 0750);
    EXPECT_FALSE(user_temp_folder());
  }
}

}  // namespace
}  // namespace ordalo::platform
