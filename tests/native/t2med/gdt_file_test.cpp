/*
 * Tests read_gdt_file and delete_gdt_file in a temporary folder that stands in for drive C, with a
 * clock the test sets through files_.now and a hook, after_content_read, that runs once the
 * content has been read. A read must find one regular file of 1 to 65,536 bytes that is not a
 * link, pipe or folder, is not held open by a writer, was stamped no later than now and at most
 * 120 s before, and does not change during the read; otherwise it answers gdt_file_unavailable,
 * gdt_file_expired or the parser's code. The identity a read returns is what delete_gdt_file must
 * match before it asks the binding callback and removes the file.
 */
#include "t2med/gdt_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/gdt_record.hpp"
#include "support/temp_dir.hpp"
#include "t2med/gdt_launch.hpp"

namespace ordalo::t2med {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A drive C: in a temporary folder with C:\GDT, and a clock the test sets.
class GdtFileFixture : public ::testing::Test {
 public:
  // The GDT folder exists from the start; tests that need it missing remove it themselves. now
  // returns now_ through this, so assigning now_ moves the clock for every later read.
  GdtFileFixture() {
    fs::create_directories(folder());
    files_.drive = platform::WindowsDrive(temp_.path() / "drive_c");
    files_.now = [this] { return now_; };
  }

  fs::path folder() const { return temp_.path() / "drive_c" / "GDT"; }
  fs::path file() const { return folder() / "norvi.gdt"; }

  // Writes the file and stamps it one minute ago on the test's clock.
  void write(const std::string& content, const fs::path& at = {}) {
    // An empty path means the hand-over file; the stamp of one minute ago lies well inside the 120
    // s a read accepts.
    const fs::path target = at.empty() ? file() : at;
    std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
    stamp(target, now_ - 60s);
  }
  // Sets access and modification time to the nanosecond, e.g. 5,123,456,789 ns becomes 5 s and
  // 123,456,789 ns. AT_SYMLINK_NOFOLLOW stamps a link itself rather than what it points to.
  static void stamp(const fs::path& path, Clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{since_epoch / 1000000000, since_epoch % 1000000000},
                                      {since_epoch / 1000000000, since_epoch % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // "number" and the patient number on success, otherwise the failure code, so each case is one
  // string comparison.
  std::string read_outcome() {
    auto read = read_gdt_file(kGdtHandOverPath, files_);
    return read ? "number " + read->patient_number : read.error();
  }

  ordalo::testing::TempDir temp_;
  // Whole nanoseconds, as the file system keeps them.
  Clock::time_point now_ = Clock::time_point(std::chrono::floor<std::chrono::seconds>(Clock::now()).time_since_epoch()) +
                           123456789ns;
  GdtFiles files_;
};

using GdtHandOverRead = GdtFileFixture;

// The identity holds the SHA-256 of the content, its size, the inode in file_id[1] and the device
// in volume, all checked here against stat.
TEST_F(GdtHandOverRead, FreshHandOverAnswersItsPatientAndIdentity) {
  const std::string content = ordalo::testing::gdt_hand_over("0815");
  write(content);
  auto read = read_gdt_file(kGdtHandOverPath, files_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->patient_number, "0815");
  EXPECT_EQ(read->identity.digest, crypto::sha256(content));
  EXPECT_EQ(read->identity.size, content.size());
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(read->identity.file_id[1], info.st_ino);
  EXPECT_EQ(read->identity.volume, info.st_dev);
  EXPECT_TRUE(fs::exists(file())) << "a read leaves the file in place";
}

TEST_F(GdtHandOverRead, AgeIsComparedToTheNanosecond) {
  write(ordalo::testing::gdt_hand_over("1"));
  // Written three minutes before the fixture's clock; each case then sets the clock relative to
  // this stamp.
  const Clock::time_point written = now_ - 3min;
  stamp(file(), written);
  struct Case {
    const char* name;
    Clock::time_point now;
    const char* expected;
  };
  // Exactly 120 s is still fresh and one nanosecond more is expired; a stamp in the future, by
  // even one nanosecond, is unavailable rather than expired.
  const Case cases[] = {
      {"exactly 120 s", written + 120s, "number 1"},
      {"120 s and 1 ns", written + 120s + 1ns, "gdt_file_expired"},
      {"written this instant", written, "number 1"},
      {"stamped 1 ns in the future", written - 1ns, "gdt_file_unavailable"},
      {"stamped 1 s in the future", written - 1s, "gdt_file_unavailable"},
  };
  for (const auto& c : cases) {
    now_ = c.now;
    EXPECT_EQ(read_outcome(), c.expected) << c.name;
  }
}

TEST_F(GdtHandOverRead, WhatIsNotOnePlainFileOfAllowedSize) {
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "missing";

  write("");
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "empty";

  const std::string big(65537, 'x');
  write(big);
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "65,537 bytes";

  // 65,536 bytes reach the parser, which decides.
  write(std::string(65536, 'x'));
  EXPECT_EQ(read_outcome(), "gdt_file_invalid") << "65,536 bytes";

  // A folder, a missing GDT folder and a file where the folder belongs all answer the same code as
  // a missing file.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "a folder";
  fs::remove(file());

  fs::remove(folder());
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "no GDT folder";
  std::ofstream(folder()) << "a file where the folder belongs";
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "GDT is a file";
}

TEST_F(GdtHandOverRead, LinksAreNeverFollowed) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write(ordalo::testing::gdt_hand_over("1"), elsewhere / "norvi.gdt");

  // A link at the file's path is refused even though its target is a valid, fresh hand-over.
  fs::create_symlink(elsewhere / "norvi.gdt", file());
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "the file is a link";

  fs::remove(file());
  fs::remove(folder());
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << "the folder is a link";
}

TEST_F(GdtHandOverRead, PipeAtThePathIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading would block until a writer appeared; the test expects an answer at
  // once.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable");
}

TEST_F(GdtHandOverRead, WriterStillHoldingTheFileKeepsItUnread) {
  write(ordalo::testing::gdt_hand_over("1"));
  // An open write handle keeps the file unread; once it is closed the same file reads normally.
  const int writer = ::open(file().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(read_outcome(), "gdt_file_unavailable");
  ::close(writer);
  EXPECT_EQ(read_outcome(), "number 1");
}

TEST_F(GdtHandOverRead, ChangeDuringTheReadIsNoticed) {
  struct Case {
    const char* name;
    std::function<void(GdtFileFixture&)> change;
  };
  // Each change, made after the content was read, must turn the read into gdt_file_unavailable: a
  // moved stamp, a writer's attempt to open the file, or changed permissions.
  const Case cases[] = {
      {"last write moved", [](GdtFileFixture& t) { stamp(t.file(), t.now_ - 30s); }},
      {"a writer tried to open it",
       [](GdtFileFixture& t) {
         // The writer is held off while the file is open; its attempt still shows.
         const int writer = ::open(t.file().c_str(), O_WRONLY | O_NONBLOCK);
         EXPECT_EQ(writer, -1);
         EXPECT_EQ(errno, EWOULDBLOCK);
       }},
      {"permissions changed", [](GdtFileFixture& t) { fs::permissions(t.file(), fs::perms::owner_read); }},
  };
  for (const auto& c : cases) {
    write(ordalo::testing::gdt_hand_over("1"));
    // Owner write is restored before and after each case because the permissions case leaves the
    // file read-only and write truncates it.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    // c is captured by reference, which holds because the hook is cleared before the loop moves
    // on.
    files_.after_content_read = [this, &c] { c.change(*this); };
    EXPECT_EQ(read_outcome(), "gdt_file_unavailable") << c.name;
    files_.after_content_read = nullptr;
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(GdtHandOverRead, ParserCodesComeBackAndTheFileStays) {
  // A record the parser refuses with gdt_sender_invalid; the parser's code is the read's answer,
  // and the file stays.
  write(ordalo::testing::gdt_record({{"8000", "6301"}, {"8100", ""}, {"8315", "NORVI"}, {"8316", "OTHER"},
                             {"9218", "02.10"}, {"3000", "1"}}));
  EXPECT_EQ(read_outcome(), "gdt_sender_invalid");
  EXPECT_TRUE(fs::exists(file()));
}

// ---- deleting ---------------------------------------------------------------------------------

class GdtHandOverDelete : public GdtFileFixture {
 public:
  // Writes a fresh hand-over, reads it and returns its identity; a failed read is reported and
  // gives an empty identity.
  GdtFileIdentity read_now() {
    write(ordalo::testing::gdt_hand_over("1"));
    auto read = read_gdt_file(kGdtHandOverPath, files_);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? read->identity : GdtFileIdentity{};
  }
  // The binding callback records that it was asked, so tests can check whether deleting reached
  // the binding check.
  std::string delete_outcome(const GdtFileIdentity& identity, bool binding_holds = true) {
    auto deleted = delete_gdt_file(identity, [&] {
      asked_ = true;
      return binding_holds;
    }, files_);
    return deleted ? "deleted" : deleted.error();
  }
  bool asked_ = false;
};

TEST_F(GdtHandOverDelete, DeletesExactlyTheFileThatWasRead) {
  const auto identity = read_now();
  EXPECT_EQ(delete_outcome(identity), "deleted");
  EXPECT_TRUE(asked_);
  EXPECT_FALSE(fs::exists(file()));
  // Nothing is left in the folder, and a second delete with the same identity answers
  // gdt_file_changed.
  EXPECT_TRUE(fs::is_empty(folder())) << "nothing is left behind under another name";
  EXPECT_EQ(delete_outcome(identity), "gdt_file_changed") << "already removed";
}

TEST_F(GdtHandOverDelete, AnotherFileAtThePathStays) {
  struct Case {
    const char* name;
    std::function<void(GdtHandOverDelete&)> replace;
  };
  // Each replacement defeats one part of the identity: a copy renamed into place has the same
  // content and time but another inode, a changed byte keeps size and time but not the digest, and
  // a link points at the very file that was read.
  const Case cases[] = {
      {"a copy with the same content and time (another file)",
       [](GdtHandOverDelete& t) {
         const auto when = fs::last_write_time(t.file());
         fs::copy_file(t.file(), t.folder() / "copy");
         fs::rename(t.folder() / "copy", t.file());
         fs::last_write_time(t.file(), when);
       }},
      {"one byte changed, size and time kept",
       [](GdtHandOverDelete& t) {
         const auto when = fs::last_write_time(t.file());
         std::fstream file(t.file(), std::ios::in | std::ios::out | std::ios::binary);
         // Changes the third byte from the end while the size stays the same.
         file.seekp(-3, std::ios::end);
         file.put('9');
         file.close();
         fs::last_write_time(t.file(), when);
       }},
      {"a link to the file read",
       [](GdtHandOverDelete& t) {
         fs::rename(t.file(), t.folder() / "moved");
         fs::create_symlink(t.folder() / "moved", t.file());
       }},
  };
  for (const auto& c : cases) {
    const auto identity = read_now();
    c.replace(*this);
    asked_ = false;
    EXPECT_EQ(delete_outcome(identity), "gdt_file_changed") << c.name;
    // The binding is asked only once the file matches, so a changed file never reaches it.
    EXPECT_FALSE(asked_) << c.name << ": the binding is asked only for the file that was read";
    // symlink_status makes a link at the path count as present.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file()))) << c.name << ": the file at the path stays";
    // The folder is rebuilt so the next case starts without the files this one left.
    fs::remove_all(folder());
    fs::create_directories(folder());
  }
}

TEST_F(GdtHandOverDelete, BindingThatMovedKeepsTheFile) {
  const auto identity = read_now();
  // A binding check that answers false gives gdt_binding_changed and keeps the file.
  EXPECT_EQ(delete_outcome(identity, false), "gdt_binding_changed");
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(GdtHandOverDelete, WriterHoldingTheFileMakesTheDeleteFail) {
  const auto identity = read_now();
  const int writer = ::open(file().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  // An open write handle makes the removal fail; once it is closed the same identity still
  // deletes, so a failed delete leaves the identity usable.
  EXPECT_EQ(delete_outcome(identity), "gdt_cleanup_failed");
  ::close(writer);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(delete_outcome(identity), "deleted");
}

TEST_F(GdtHandOverDelete, ReadOnlyFolderMakesTheDeleteFail) {
  // A folder without write permission stops removing its entries only for a user other than root.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  const auto identity = read_now();
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(delete_outcome(identity), "gdt_cleanup_failed");
  fs::permissions(folder(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
}  // namespace ordalo::t2med
