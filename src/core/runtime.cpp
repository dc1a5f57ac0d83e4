#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace ordalo {

namespace {

// Blocking work waits on disks, dialogs and the network, so it gets more threads than cores.
constexpr std::size_t kBlockingThreads = 32;

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(std::make_unique<asio::thread_pool>(workers)),
      blocking_(std::make_unique<asio::thread_pool>(blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  static Runtime runtime(std::max<std::size_t>(4, std::thread::hardware_concurrency()), kBlockingThreads);
  return runtime;
}

void Runtime::shutdown() {
  workers_->join();
  blocking_->join();
}

}  // namespace ordalo
