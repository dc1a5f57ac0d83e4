#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace ordalo {

// Why a task gave no value: it threw, or it was dropped before it ran.
enum class JoinError { EndedWithoutResult };

// The handle of one spawned task. Dropping it does not cancel the task.
template <class T>
class Task {
 public:
  explicit Task(std::future<T> future) : future_(std::move(future)) {}

  // Blocks the calling thread until the task ends.
  std::expected<T, JoinError> join() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (...) {
      return std::unexpected(JoinError::EndedWithoutResult);
    }
  }

 private:
  std::future<T> future_;
};

// The asynchronous runtime: a worker pool for tasks and a separate pool for blocking work
// (files, dialogs, LAN search), so that slow blocking work never starves the task workers.
class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use.
  static Runtime& global();

  template <class F>
  auto spawn(F&& work) {
    return submit(*workers_, std::forward<F>(work));
  }

  template <class F>
  auto spawn_blocking(F&& work) {
    return submit(*blocking_, std::forward<F>(work));
  }

  // Fire and forget. An exception that leaves the work is swallowed after it has unwound the
  // work's own state (whatever the work held, such as a reply, is released by then).
  template <class F>
  void detach(F&& work) {
    asio::post(*workers_, [work = std::forward<F>(work)]() mutable {
      try {
        work();
      } catch (...) {
      }
    });
  }

  // Waits for every queued task to finish and stops both pools.
  void shutdown();

 private:
  template <class F>
  static auto submit(asio::thread_pool& pool, F&& work) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    Task<R> task(job->get_future());
    asio::post(pool, [job] { (*job)(); });
    return task;
  }

  std::unique_ptr<asio::thread_pool> workers_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

// Runs the work on the global runtime and blocks the calling thread (the main thread of a
// console mode) until it ends.
template <class F>
auto block_on(F&& work) {
  return Runtime::global().spawn(std::forward<F>(work)).join();
}

}  // namespace ordalo
