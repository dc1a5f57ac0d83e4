/*
 * Runs SecretServiceStore against a live Secret Service. Each test opens the entry for the
 * saved-connection service and account, then erases it, so every test starts with nothing stored.
 * One test checks that arbitrary bytes are stored exactly, that a write replaces the entry and
 * that an erase removes it. A second checks that a separate store, warmed up before it opens the
 * entry, reads what the fixture's entry wrote. The last wraps a store in ConnectionStoreLock,
 * saves and reloads a Connection, then disconnects and expects nothing to be saved.
 */
#include "platform/linux/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "connector/store/saved_connection.hpp"

// A round trip through a real Secret Service: gnome-keyring on the private session bus that
// scripts/run-integration-tests starts in a temporary home folder.
namespace ordalo::platform {
namespace {

using connector::StoreFailure;

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this variable, set by the run script, the test is skipped before the keyring is
    // touched, so ordinary test runs need no session bus.
    if (std::getenv("ORDALO_TEST_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "run by scripts/run-integration-tests";
    }
    auto entry = store_.open(connector::kConnectionService, connector::kConnectionAccount);
    ASSERT_TRUE(entry) << entry.error();
    // The erase that follows ignores its result, because on a clean keyring it reports NoEntry
    // rather than success.
    entry_ = std::move(*entry);
    (void)entry_->erase();
  }

  SecretServiceStore store_;
  std::unique_ptr<connector::CredentialEntry> entry_;
};

TEST_F(SecretService, StoresReadsAndDeletesExactBytes) {
  // The erase in SetUp makes the first read fail, and it must fail with NoEntry, not with a
  // generic error.
  const auto missing = entry_->read();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreFailure::Kind::NoEntry);

  // A zero byte, bytes that are no UTF-8, and a UTF-16LE start: all kept as they are.
  const std::vector<std::uint8_t> first = {'{', 0, ' ', 0, 0xFF, 0xFE, 0x80, '\n', 0};
  ASSERT_TRUE(entry_->write(first));
  auto read = entry_->read();
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(std::vector<std::uint8_t>(read->bytes().begin(), read->bytes().end()), first);

  const std::vector<std::uint8_t> second = {'x'};
  ASSERT_TRUE(entry_->write(second));
  read = entry_->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(std::vector<std::uint8_t>(read->bytes().begin(), read->bytes().end()), second)
      << "a write replaces the entry";

  EXPECT_TRUE(entry_->erase());
  EXPECT_EQ(entry_->read().error().kind, StoreFailure::Kind::NoEntry);
  // Erasing an entry that is already gone is reported as NoEntry, not as success.
  EXPECT_EQ(entry_->erase().error().kind, StoreFailure::Kind::NoEntry);
}

// A store readied ahead of its first use finds what another store wrote.
TEST_F(SecretService, ReadyingKeepsTheEntry) {
  const std::vector<std::uint8_t> secret = {'k', 0, 0xFF};
  ASSERT_TRUE(entry_->write(secret));

  // This store is created and warmed up before it opens the entry, yet it must still find the
  // bytes, including the zero and 0xFF, that the fixture's store wrote.
  SecretServiceStore readied;
  readied.warm_up();
  auto entry = readied.open(connector::kConnectionService, connector::kConnectionAccount);
  ASSERT_TRUE(entry) << entry.error();
  const auto read = (*entry)->read();
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(std::vector<std::uint8_t>(read->bytes().begin(), read->bytes().end()), secret);
}

TEST_F(SecretService, SavedConnectionRoundTrip) {
  connector::ConnectionStoreLock lock(std::make_unique<SecretServiceStore>());
  const connector::Connection connection{"https://192.168.178.20:4004", std::string(64, 'F'), true,
                                         "-----BEGIN CERTIFICATE-----\nÄ\n", true};
  {
    // The held lock is released at the end of this block, before load_saved_connection takes the
    // same lock again.
    auto held = lock.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(connector::store_connection(*held, connection));
  }
  auto loaded = connector::load_saved_connection(lock);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, connection);

  session::SessionState session;
  // Disconnecting removes the saved connection, so the next load succeeds and holds nullopt rather
  // than failing.
  EXPECT_TRUE(connector::disconnect_connector(session, lock));
  loaded = connector::load_saved_connection(lock);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, std::nullopt);
}

}  // namespace
}  // namespace ordalo::platform
