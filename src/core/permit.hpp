#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace ordalo {

// A lock with exactly one permit that is only ever taken without waiting. The permit is
// released when its holder goes away on any path: return, exception, or a task that is
// dropped before it finished.
class SinglePermit {
 public:
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept = default;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() = default;

   private:
    friend class SinglePermit;
    struct Release {
      void operator()(std::atomic<bool>* taken) const { taken->store(false, std::memory_order_release); }
    };
    explicit Permit(std::atomic<bool>* taken) : taken_(taken) {}
    std::unique_ptr<std::atomic<bool>, Release> taken_;
  };

  SinglePermit() = default;
  SinglePermit(const SinglePermit&) = delete;
  SinglePermit& operator=(const SinglePermit&) = delete;

  // The permit, or nothing when another holder has it.
  std::optional<Permit> try_acquire();

  bool available() const { return !taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace ordalo
