// Replacing a file durably: the file always holds a whole earlier or a whole new content, also
// when the writing process is killed at any moment, and a draft left by a kill does no harm.

#include "platform/durable_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace ordalo::platform {
namespace {

namespace fs = std::filesystem;

// Contents of different lengths, each of which names its own length, so that a mix of two or a
// cut-off one is recognised.
std::string content(int number) {
  return "record " + std::to_string(number) + " " + std::string(static_cast<std::size_t>(number * 97 % 6000), 'x') + "\n";
}

bool whole_content(const std::string& text) {
  if (!text.starts_with("record ")) return false;
  const auto blank = text.find(' ', 7);
  if (blank == std::string::npos) return false;
  return text == content(std::stoi(text.substr(7, blank - 7)));
}

TEST(DurableFile, ReplacesThePrivateFileAndLeavesNoDraft) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / "journal.json";
  ASSERT_TRUE(replace_file_durably(file, content(1)));
  ASSERT_TRUE(replace_file_durably(file, content(2)));
  EXPECT_EQ(testing::read_file(file), content(2));
  EXPECT_FALSE(fs::exists(durable_file_draft(file)));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DurableFile, ADraftLeftByAKillIsOverwritten) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / "journal.json";
  ASSERT_TRUE(replace_file_durably(file, content(1)));
  std::ofstream(durable_file_draft(file)) << "record 2 xx";  // cut off before the rename
  EXPECT_EQ(testing::read_file(file), content(1));
  ASSERT_TRUE(replace_file_durably(file, content(3)));
  EXPECT_EQ(testing::read_file(file), content(3));
  EXPECT_FALSE(fs::exists(durable_file_draft(file)));
}

TEST(DurableFile, RefusesALinkInPlaceOfTheDraftAndAMissingFolder) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / "journal.json";
  fs::create_symlink(folder.path() / "elsewhere", durable_file_draft(file));
  EXPECT_FALSE(replace_file_durably(file, content(1)));
  EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
  EXPECT_FALSE(replace_file_durably(folder.path() / "absent" / "journal.json", content(1)));
}

// A writer replaces the file again and again and is killed after a random moment: whatever the
// moment, the file holds one whole content.
TEST(DurableFile, AKillAtAnyMomentLeavesAWholeContent) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / "journal.json";
  ASSERT_TRUE(replace_file_durably(file, content(0)));
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  for (int round = 0; round < 25; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (int number = 1;; ++number) {
        if (!replace_file_durably(file, content(number))) ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;
    const std::string left = testing::read_file(file);
    EXPECT_TRUE(whole_content(left)) << "round " << round << " left " << left.size() << " bytes";
  }
}

}  // namespace
}  // namespace ordalo::platform
