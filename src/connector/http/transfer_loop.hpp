#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

// One thread that drives every transfer to the practice server through libcurl's multi
// interface. A request that waits up to 300 s for its answer then costs a socket, not a worker
// of the runtime: callers start a transfer and return; the loop tells them when it has ended.
namespace ordalo::connector {

// libcurl's process-wide set-up, done once; false when it failed and no transfer can run.
bool curl_ready();

class TransferLoop {
 public:
  // One transfer as the loop drives it: a configured easy handle and what to do once curl is
  // done with it.
  class Transfer {
   public:
    virtual ~Transfer() = default;
    virtual CURL* handle() = 0;
    // Runs on the loop thread after the handle has left the loop. It must return quickly and
    // never wait for another transfer: every transfer shares this thread.
    virtual void finished(CURLcode outcome) = 0;
  };

  TransferLoop();
  ~TransferLoop();  // stop()
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Abandons every transfer and ends the thread: transfers still running are destroyed
  // unfinished, on the calling thread, and transfers started later are destroyed at once.
  // Whoever waits for one of them hears that it was dropped.
  void stop();

  // Hands the transfer to the loop and returns at once. Either `finished` runs exactly once, or,
  // when `abandon` is requested first (or the loop ends), the transfer is destroyed without it:
  // whatever it owns is released then, on the loop thread or the thread that ends the loop.
  void start(std::unique_ptr<Transfer> transfer, std::stop_token abandon = {});

 private:
  // Wakes the loop so that it looks at its transfers' stop tokens again.
  struct Wake {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
  };
  struct Running {
    std::unique_ptr<Transfer> transfer;
    std::stop_token abandon;
    std::optional<std::stop_callback<Wake>> wake_on_abandon;
  };

  void run();
  void take_new_transfers();
  void drop_abandoned_transfers();
  void hand_back_finished_transfers();

  CURLM* multi_;
  // Guards the hand-over of new transfers from callers to the loop thread.
  std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> incoming_;
  bool stopping_ = false;
  // Owned by the loop thread alone (by stop() once the thread has ended).
  std::unordered_map<CURL*, std::unique_ptr<Running>> running_;
  std::thread thread_;
};

}  // namespace ordalo::connector
