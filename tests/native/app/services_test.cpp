#include "app/services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "connector/store/saved_connection.hpp"
#include "support/memory_credential_store.hpp"

namespace ordalo::app {
namespace {

using namespace std::chrono_literals;

// A store whose readying takes until the test lets it finish; everything else is the memory
// store's.
class StoreReadiedSlowly final : public connector::CredentialStore {
 public:
  Result<std::unique_ptr<connector::CredentialEntry>> open(std::string_view service,
                                                           std::string_view account) override {
    return entries_.open(service, account);
  }

  void warm_up() override {
    started_.set_value(std::this_thread::get_id());
    finish_.wait();
  }

  std::future<std::thread::id> started() { return started_.get_future(); }
  void finish() { release_.set_value(); }

 private:
  connector::MemoryCredentialStore entries_;
  std::promise<std::thread::id> started_;
  std::promise<void> release_;
  std::shared_future<void> finish_ = release_.get_future().share();
};

// Readying runs on a worker, and a command that reads the saved connection meanwhile gets its
// answer without waiting for it.
TEST(Services, ReadiesTheCredentialStoreOnAWorkerWithoutHoldingUpReads) {
  auto owned = std::make_unique<StoreReadiedSlowly>();
  StoreReadiedSlowly& store = *owned;
  auto started = store.started();
  Services services(std::move(owned), std::make_unique<Runtime>(1, 1));

  services.warm_up_credential_store();
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready) << "the store was never readied";
  EXPECT_NE(started.get(), std::this_thread::get_id());

  auto read = std::async(std::launch::async, [&services] { return connector::load_saved_connection(services.store()); });
  const bool answered = read.wait_for(5s) == std::future_status::ready;
  store.finish();
  ASSERT_TRUE(answered) << "the read waited for the store to be readied";
  const auto saved = read.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, std::nullopt);
}

}  // namespace
}  // namespace ordalo::app
