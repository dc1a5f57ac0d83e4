/*
 * Checks Poisonable, a value behind a lock that stops handing out guards once a guard has gone
 * away while an exception passed through the section that held it. It also checks SinglePermit, a
 * lock that never waits and whose permit frees it when destroyed, including a permit held by a
 * Runtime task that throws. Plain threads show that Poisonable serialises writers and that
 * concurrent tries on SinglePermit grant only one permit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/permit.hpp"
#include "core/poisonable.hpp"
#include "core/runtime.hpp"

namespace ordalo {
namespace {

TEST(Poisonable, ReadersAndWritersSeeTheValueUntilAHolderThrows) {
  Poisonable<std::string> state("checking");
  {
    // lock() yields a guard that can be tested for emptiness: the first * opens it and the second
    // reaches the value.
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    **guard = "current";
  }
  ASSERT_TRUE(state.lock());
  EXPECT_EQ(**state.lock(), "current");
  EXPECT_FALSE(state.poisoned());

  // The guard is destroyed while the exception unwinds, which poisons the state even though the
  // write had already gone through.
  EXPECT_THROW(
      {
        auto guard = state.lock();
        **guard = "half-writ";
        throw std::runtime_error("writer failed midway");
      },
      std::runtime_error);

  EXPECT_TRUE(state.poisoned());
  // From then on every lock() is empty, so the half-written value cannot be read.
  EXPECT_FALSE(state.lock()) << "a poisoned lock hands out no guard";
}

TEST(Poisonable, ExceptionCaughtInsideTheSectionDoesNotPoison) {
  Poisonable<int> value(1);
  {
    auto guard = value.lock();
    // The exception is caught inside the section, so the guard is not destroyed during unwinding.
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    **guard = 2;
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(**value.lock(), 2);
}

TEST(Poisonable, GuardTakenDuringUnwindingIsNotBlamedForTheOuterException) {
  Poisonable<int> value(0);
  struct TouchOnUnwind {
    Poisonable<int>& value;
    ~TouchOnUnwind() {
      // This guard is taken during the unwinding of "outer", and its release must not count as a
      // failure of its own section.
      if (auto guard = value.lock()) **guard = 7;
    }
  };
  try {
    TouchOnUnwind touch{value};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(**value.lock(), 7);
}

TEST(Poisonable, PoisonOnPurposeForTests) {
  Poisonable<int> value(0);
  value.poison();
  EXPECT_TRUE(value.poisoned());
  EXPECT_FALSE(value.lock());
}

TEST(Poisonable, SerialisesWriters) {
  Poisonable<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each increment holds the guard for one statement; 8 threads of 10000 increments reach
      // 80000 only if none is lost.
      for (int i = 0; i < 10000; ++i) ++**counter.lock();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), 80000);
}

TEST(SinglePermit, OnlyOneHolderAtATime) {
  SinglePermit lock;
  auto first = lock.try_acquire();
  ASSERT_TRUE(first);
  // try_acquire never waits, and it gives nothing while a permit is alive.
  EXPECT_FALSE(lock.try_acquire()) << "taken without waiting: busy while held";
  first.reset();
  // The permit granted here is a temporary destroyed at the end of the statement, so the lock is
  // free again on the next line.
  EXPECT_TRUE(lock.try_acquire());
  EXPECT_TRUE(lock.available());
}

TEST(SinglePermit, ReleasedOnEveryPath) {
  SinglePermit lock;
  auto early_return = [&]() -> bool {
    auto permit = lock.try_acquire();
    if (!permit) return false;
    return true;
  };
  EXPECT_TRUE(early_return());
  EXPECT_TRUE(lock.available()) << "after return";

  EXPECT_THROW(
      {
        auto permit = lock.try_acquire();
        throw std::runtime_error("body failed");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.available()) << "after exception";

  {
    auto permit = lock.try_acquire();
    // Moving out leaves the optional holding a hollow permit, and resetting that must not free the
    // lock that moved still holds.
    SinglePermit::Permit moved = std::move(*permit);
    permit.reset();
    EXPECT_FALSE(lock.available()) << "a moved-from permit releases nothing";
  }
  EXPECT_TRUE(lock.available()) << "after the moved permit went away";
}

TEST(SinglePermit, ReleasedWhenATaskHoldingItThrows) {
  SinglePermit lock;
  Runtime runtime(1, 1);
  auto permit = lock.try_acquire();
  ASSERT_TRUE(permit);
  // The permit moves into a shared_ptr captured by the task, so it lives as long as the pool keeps
  // the task.
  auto task = runtime.spawn([held = std::make_shared<SinglePermit::Permit>(std::move(*permit))] {
    throw std::runtime_error("request failed");
  });
  // The exception does not leave join; it becomes EndedWithoutResult.
  EXPECT_EQ(task.join(), std::unexpected(JoinError::EndedWithoutResult));
  runtime.shutdown();  // the pool drops the finished task and with it the permit
  EXPECT_TRUE(lock.available());
}

TEST(SinglePermit, ConcurrentTriesGrantExactlyOne) {
  SinglePermit lock;
  std::atomic<int> granted{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::optional<SinglePermit::Permit>> held(16);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      held[t] = lock.try_acquire();
      // Granted permits stay in held until the test ends, so no later thread can succeed after an
      // earlier one lets go.
      if (held[t]) ++granted;
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(granted, 1);
}

}  // namespace
}  // namespace ordalo
