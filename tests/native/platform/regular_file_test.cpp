// Reading a small outside file: only a regular file within its limit is read, nothing waits for
// a FIFO's writer, and a link in place of the file counts only where links are followed.

#include "platform/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace ordalo::platform {
namespace {

namespace fs = std::filesystem;

// Turns a read into one short phrase, so each case below compares a single string; Unreadable
// breaks out of the switch into the last return, which also catches any value the switch does not
// list.
std::string outcome(const std::expected<std::string, FileFault>& read) {
  if (read) return "read " + *read;
  switch (read.error()) {
    case FileFault::Missing:
      return "missing";
    case FileFault::NotRegular:
      return "not regular";
    case FileFault::TooLarge:
      return "too large";
    case FileFault::Unreadable:
      break;
  }
  return "unreadable";
}

TEST(RegularFile, WhatIsReadAndWhatIsRefused) {
  const testing::TempDir folder;
  const fs::path& at = folder.path();
  // The limit in the cases is 4 bytes: "four" is exactly at it and is read, "five" is one byte
  // over and is refused as too large.
  std::ofstream(at / "four") << "abcd";
  std::ofstream(at / "five") << "abcde";
  fs::create_directory(at / "folder");
  // Opening a FIFO for reading would block until a writer came; the case expects "not regular", so
  // the test finishing at all shows that nothing waited.
  ASSERT_EQ(::mkfifo((at / "fifo").c_str(), 0600), 0);
  fs::create_symlink(at / "four", at / "link");
  fs::create_symlink(at / "gone", at / "dangling");

  struct Case {
    const char* name;
    FinalLink links;
    const char* expected;
  };
  // The same link is "not regular" under Refuse and is read under Follow; a dangling link that is
  // followed finds nothing and so counts as missing.
  const Case cases[] = {
      {"four", FinalLink::Refuse, "read abcd"},
      {"five", FinalLink::Refuse, "too large"},
      {"absent", FinalLink::Refuse, "missing"},
      {"folder", FinalLink::Follow, "not regular"},
      {"fifo", FinalLink::Follow, "not regular"},
      {"link", FinalLink::Refuse, "not regular"},
      {"link", FinalLink::Follow, "read abcd"},
      {"dangling", FinalLink::Follow, "missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_regular_file(at / c.name, 4, c.links)), c.expected) << c.name;
  }
}

TEST(RegularFile, AFileWithoutReadPermissionIsUnreadable) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / "locked";
  std::ofstream(file) << "x";
  fs::permissions(file, fs::perms::none);
  std::ifstream probe(file);
  // Root opens the file in spite of its mode, so the check could not hold; the test skips rather
  // than fails.
  if (probe.is_open()) GTEST_SKIP() << "this user reads every file (root)";
  EXPECT_EQ(outcome(read_regular_file(file, 4, FinalLink::Refuse)), "unreadable");
}

// The UTF-8 name must survive path_from_text to a real file and path_text back, and must name the
// same file on a second lookup.
TEST(PathText, AUtf8NameNamesTheFileWhoseTextItIs) {
  const testing::TempDir folder;
  const fs::path file = folder.path() / path_from_text("Müller Überweisung.pdf");
  std::ofstream(file) << "x";
  EXPECT_EQ(path_text(file.filename()), "Müller Überweisung.pdf");
  EXPECT_EQ(outcome(read_regular_file(folder.path() / path_from_text("Müller Überweisung.pdf"), 4, FinalLink::Refuse)),
            "read x");
}

}  // namespace
}  // namespace ordalo::platform
