/*
 * These tests exercise claim(), which turns the first start for an identifier into the running
 * instance with a listener, and forwards a later start's arguments and working folder to that
 * instance's receiver, which answers through a Receipt. The RuntimeFolder fixture points
 * XDG_RUNTIME_DIR at a fresh folder so that paths_for puts the socket there, and it restores the
 * variable afterwards. The cases cover a socket left without a listener, identifiers differing
 * only in letter case, a receiver that never confirms, and a runtime folder that others may enter.
 */
#include "framework/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <optional>

namespace ordalo::framework::single_instance {
namespace {

// Points $XDG_RUNTIME_DIR at a private temporary folder for the test's lifetime.
class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ordalo-si-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, which is why the
    // permission test must chmod it before paths_for refuses it.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // An optional keeps "unset" apart from "set to an empty string", so TearDown restores exactly
    // the earlier state.
    previous_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // This also removes the socket files that the claims left behind.
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::optional<std::string> previous_;
};

// Records the message that reaches the running instance; confirms it, or holds it unconfirmed.
struct Inbox {
  explicit Inbox(bool confirm) : confirm(confirm) {}

  Receiver receiver() {
    // The lambda captures this, so the Inbox must outlive the listener; each test declares the
    // Inbox before the claim, so the claim is destroyed first.
    return [this](Message message, Receipt receipt) {
      if (confirm) {
        receipt.confirm();
      } else {
        // A held Receipt stays unconfirmed, and the later start waits for it until its timeout
        // runs out.
        held.emplace(std::move(receipt));
      }
      // A promise can be set only once, so each Inbox serves at most one delivered message.
      got.set_value(std::move(message));
    };
  }

  bool confirm;
  std::optional<Receipt> held;
  std::promise<Message> got;
};

// The argv mixes backslashes, an empty argument and bytes that are not valid UTF-8, to show that
// every element arrives unchanged.
const Message kLaterStart{{"/opt/ordalo/norvi-client", "--gdt-import", "C:\\GDT\\norvi.gdt", "", "\xff\xfe"},
                          "/home/praxis"};

TEST_F(RuntimeFolder, LaterStartHandsItsArgumentsToTheRunningInstance) {
  Inbox inbox(true);
  auto first = claim("de.norvi.client", Message{}, inbox.receiver());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(first->listener, nullptr);

  // The later start must never run its own receiver; FAIL() marks the test failed if it does.
  auto second = claim("de.norvi.client", kLaterStart, [](Message, Receipt) { FAIL(); });
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(second->forwarded);
  EXPECT_EQ(second->listener, nullptr);

  // This blocks until the running instance's receiver has set the promise.
  const Message received = inbox.got.get_future().get();
  EXPECT_EQ(received.argv, kLaterStart.argv);
  EXPECT_EQ(received.cwd, kLaterStart.cwd);
}

TEST_F(RuntimeFolder, OtherIdentifiersDoNotMeet) {
  Inbox inbox(true);
  auto first = claim("de.norvi.qa.gdt.aa", Message{}, inbox.receiver());
  ASSERT_TRUE(first.has_value()) << first.error();
  auto other = claim("de.norvi.qa.gdt.AA", kLaterStart, inbox.receiver());
  ASSERT_TRUE(other.has_value()) << other.error();
  // The second claim gets a listener of its own, so it did not reach the first instance.
  EXPECT_NE(other->listener, nullptr) << "an identifier differing in letter case is an instance of its own";
}

TEST_F(RuntimeFolder, SocketLeftByADeadInstanceMeansNoRunningInstance) {
  auto paths = paths_for("de.norvi.client");
  ASSERT_TRUE(paths.has_value()) << paths.error();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strncpy copies at most size minus 1 bytes, and address was zero-initialised, so sun_path stays
  // terminated.
  std::strncpy(address.sun_path, paths->socket.c_str(), sizeof address.sun_path - 1);
  // bind creates the socket file, and closing without listen leaves it there with nothing
  // accepting connections.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the socket file stays, nobody listens

  Inbox inbox(true);
  auto claimed = claim("de.norvi.client", kLaterStart, inbox.receiver());
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  // The stale file counts as no instance: the claim takes over the path instead of forwarding.
  EXPECT_FALSE(claimed->forwarded);
  ASSERT_NE(claimed->listener, nullptr);

  // The new instance is reachable on the same path.
  auto later = claim("de.norvi.client", kLaterStart, [](Message, Receipt) {});
  ASSERT_TRUE(later.has_value());
  // A third start is forwarded through that same socket path.
  EXPECT_TRUE(later->forwarded);
}

TEST_F(RuntimeFolder, LaterStartStopsWaitingWhenTheInstanceNeverConfirms) {
  Inbox inbox(false);
  auto first = claim("de.norvi.client", Message{}, inbox.receiver());
  ASSERT_TRUE(first.has_value());
  // The empty receiver is never used, and the 200 ms wait bounds how long the unconfirmed
  // hand-over may block.
  auto second = claim("de.norvi.client", kLaterStart, {}, std::chrono::milliseconds(200));
  ASSERT_TRUE(second.has_value());
  // It counts as forwarded even though no confirmation came.
  EXPECT_TRUE(second->forwarded);
  // The message still reached the instance in full.
  EXPECT_EQ(inbox.got.get_future().get().argv, kLaterStart.argv);
}

TEST_F(RuntimeFolder, AFolderOthersMayEnterIsRefused) {
  // 0755 lets the group and others read and enter the folder, which paths_for rejects.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  const auto paths = paths_for("de.norvi.client");
  ASSERT_FALSE(paths.has_value());
  EXPECT_NE(paths.error().find("not a folder private to this user"), std::string::npos) << paths.error();
}

}  // namespace
}  // namespace ordalo::framework::single_instance
