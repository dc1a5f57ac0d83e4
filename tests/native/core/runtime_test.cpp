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

TEST(Runtime, BlockOnRunsOnTheGlobalRuntime) {
  const auto caller = std::this_thread::get_id();
  auto result = block_on([caller] { return std::this_thread::get_id() != caller; });
  EXPECT_EQ(result, true);
}

}  // namespace
}  // namespace ordalo
