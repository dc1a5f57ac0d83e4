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

Runtime::Runtime()
    : Runtime(std::max<std::size_t>(4, std::thread::hardware_concurrency()), kBlockingThreads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::close() { closed_.store(true, std::memory_order_release); }

void Runtime::shutdown() {
  close();
  workers_->join();
  blocking_->join();
}

}  // namespace ordalo
