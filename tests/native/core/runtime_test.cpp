#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace ordalo {
namespace {

TEST(Runtime, TaskAnswersItsValue) {
  Runtime runtime(2, 2);
  auto task = runtime.spawn([] { return 41 + 1; });
  EXPECT_EQ(task.join(), 42);
  auto nothing = runtime.spawn([] {});
  EXPECT_TRUE(nothing.join());
}

TEST(Runtime, TaskEndedByExceptionHasNoResult) {
  Runtime runtime(1, 1);
  auto task = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(task.join(), std::unexpected(JoinError::EndedWithoutResult));
  auto blocking = runtime.spawn_blocking([] { throw 7; });
  EXPECT_EQ(blocking.join(), std::unexpected(JoinError::EndedWithoutResult));
}

TEST(Runtime, BlockingWorkDoesNotStarveTaskWorkers) {
  // One task worker; the blocking pool is fully occupied by work that waits for the task.
  Runtime runtime(1, 2);
  std::promise<void> task_ran;
  auto gate = task_ran.get_future().share();
  auto first = runtime.spawn_blocking([gate] { gate.wait(); return 1; });
  auto second = runtime.spawn_blocking([gate] { gate.wait(); return 2; });
  auto task = runtime.spawn([&] { task_ran.set_value(); return 3; });
  EXPECT_EQ(task.join(), 3);
  EXPECT_EQ(first.join(), 1);
  EXPECT_EQ(second.join(), 2);
}

TEST(Runtime, TaskWaitsForItsBlockingPart) {
  Runtime runtime(1, 1);
  auto task = runtime.spawn([&] {
    auto part = runtime.spawn_blocking([] { return std::string("saved"); });
    return part.join().value_or("failed");
  });
  EXPECT_EQ(task.join(), "saved");
}

TEST(Runtime, DetachedWorkSwallowsItsException) {
  Runtime runtime(1, 1);
  std::atomic<int> ran{0};
  runtime.detach([&] {
    ++ran;
    throw std::runtime_error("nobody is waiting");
  });
  runtime.detach([&] { ++ran; });
  runtime.shutdown();
  EXPECT_EQ(ran, 2);
}

// At shutdown, a body that is still running may try to hand work on; that work must not run
// against services that are about to go away, and whoever waits for it must not hang.
TEST(Runtime, WorkHandedInAfterCloseIsRefused) {
  Runtime runtime(1, 1);
  std::atomic<int> ran{0};
  runtime.close();
  auto task = runtime.spawn([&] { return ++ran; });
  auto blocking = runtime.spawn_blocking([&] { return ++ran; });
  runtime.detach([&] { ++ran; });
  EXPECT_EQ(task.join(), std::unexpected(JoinError::EndedWithoutResult));
  EXPECT_EQ(blocking.join(), std::unexpected(JoinError::EndedWithoutResult));
  runtime.shutdown();
  EXPECT_EQ(ran, 0);
}

TEST(Runtime, ShutdownLetsQueuedWorkFinish) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  runtime.detach([&, gate] { gate.wait(); ++ran; });
  runtime.detach([&] { ++ran; });
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  runtime.shutdown();
  releaser.join();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace ordalo
