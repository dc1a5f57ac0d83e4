#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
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

  // Whether the task has ended, so that join() would not block: it ran, threw, or was dropped.
  bool finished() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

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

// Which of the runtime's two pools a piece of work runs on.
enum class Pool { Tasks, Blocking };

// The asynchronous runtime: a worker pool for tasks and a separate pool for blocking work
// (files, dialogs, LAN search), so that slow blocking work never starves the task workers.
// One runtime belongs to the program's services; nothing reaches it through a global.
class Runtime {
 public:
  // The sizes the program runs with: at least four task workers, and more blocking threads than
  // cores, since blocking work waits on disks, dialogs and the network.
  Runtime();
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <class F>
  auto spawn(F&& work) {
    return submit(Pool::Tasks, std::forward<F>(work));
  }

  template <class F>
  auto spawn_blocking(F&& work) {
    return submit(Pool::Blocking, std::forward<F>(work));
  }

  // Fire and forget. An exception that leaves the work is swallowed after it has unwound the
  // work's own state (whatever the work held, such as a reply, is released by then). Work handed
  // in after close() is destroyed unrun.
  template <class F>
  void detach(F&& work, Pool pool = Pool::Tasks) {
    if (closed_.load(std::memory_order_acquire)) return;
    asio::post(pool_of(pool), [work = std::forward<F>(work)]() mutable {
      try {
        work();
      } catch (...) {
      }
    });
  }

  // Refuses new work from now on: a task spawned later ends without result at once, detached
  // work is destroyed unrun. Work already queued still runs.
  void close();
  // close(), then waits for every queued piece of work to end and stops both pools.
  void shutdown();

 private:
  asio::thread_pool& pool_of(Pool pool) { return pool == Pool::Tasks ? *workers_ : *blocking_; }

  template <class F>
  auto submit(Pool pool, F&& work) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    Task<R> task(job->get_future());
    // Refused work drops its job here, which breaks the task's promise: join() answers
    // EndedWithoutResult.
    if (!closed_.load(std::memory_order_acquire)) asio::post(pool_of(pool), [job] { (*job)(); });
    return task;
  }

  std::atomic<bool> closed_{false};
  std::unique_ptr<asio::thread_pool> workers_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace ordalo
