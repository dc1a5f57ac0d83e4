#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace ordalo {

// Returned instead of a guard when an earlier holder left its critical section by exception:
// the value may be half-written, so readers answer their fixed "unavailable" text and writers
// skip the write.
struct Poisoned {};

// A value behind a blocking mutex that remembers whether a holder threw while holding it.
// The lock is not re-entrant.
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Blocks until the lock is free; answers Poisoned (and holds nothing) when it is poisoned.
  std::expected<Guard, Poisoned> lock() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(Poisoned{});
    return guard;
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // For tests: poison the lock as a throwing holder would.
  void poison() {
    std::lock_guard hold(mutex_);
    poisoned_.store(true, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace ordalo
