#include "connector/http/transfer_loop.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "connector/http/detail/curl_transfer.hpp"

namespace ordalo::connector {
namespace {

// How long the loop sleeps when nothing happens; curl wakes it earlier for its own timers and
// sockets, and callers wake it for new or abandoned transfers.
constexpr int kIdleWaitMs = 1000;

// A completion that throws loses its own answer (the transfer and what it owns are released as
// usual), but must not end the thread that every other transfer depends on.
void hand_back(TransferLoop::Transfer& transfer, CURLcode outcome) {
  try {
    transfer.finished(outcome);
  } catch (...) {
  }
}

}  // namespace

class TransferLoop::Loop {
 public:
  Loop();
  ~Loop();  // stop()
  void stop();
  void start(std::unique_ptr<Transfer> transfer, std::stop_token abandon);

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

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

TransferLoop::TransferLoop() : loop_(std::make_unique<Loop>()) {}

TransferLoop::~TransferLoop() = default;

void TransferLoop::stop() { loop_->stop(); }

void TransferLoop::start(std::unique_ptr<Transfer> transfer, std::stop_token abandon) {
  loop_->start(std::move(transfer), std::move(abandon));
}

TransferLoop::Loop::Loop() : multi_(curl_ready() ? curl_multi_init() : nullptr) {
  if (multi_ == nullptr) throw std::runtime_error("libcurl's multi interface is unavailable");
  thread_ = std::thread([this] { run(); });
}

TransferLoop::Loop::~Loop() {
  stop();
  curl_multi_cleanup(multi_);
}

void TransferLoop::Loop::stop() {
  std::vector<std::unique_ptr<Running>> arrived;
  {
    std::lock_guard hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
    arrived.swap(incoming_);
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  for (auto& [handle, running] : running_) curl_multi_remove_handle(multi_, handle);
  running_.clear();
}

void TransferLoop::Loop::start(std::unique_ptr<Transfer> transfer, std::stop_token abandon) {
  if (abandon.stop_requested()) return;
  auto running = std::make_unique<Running>();
  running->transfer = std::move(transfer);
  running->abandon = abandon;
  running->wake_on_abandon.emplace(abandon, Wake{multi_});
  {
    std::lock_guard hold(mutex_);
    if (stopping_) return;  // released here, outside the loop
    incoming_.push_back(std::move(running));
  }
  curl_multi_wakeup(multi_);
}

void TransferLoop::Loop::run() {
  for (;;) {
    take_new_transfers();
    drop_abandoned_transfers();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    hand_back_finished_transfers();
    {
      std::lock_guard hold(mutex_);
      if (stopping_) return;
    }
    curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
  }
}

void TransferLoop::Loop::take_new_transfers() {
  std::vector<std::unique_ptr<Running>> arrived;
  {
    std::lock_guard hold(mutex_);
    arrived.swap(incoming_);
  }
  for (auto& running : arrived) {
    CURL* handle = running->transfer->handle();
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
      running->wake_on_abandon.reset();
      hand_back(*running->transfer, CURLE_FAILED_INIT);
      continue;
    }
    running_.emplace(handle, std::move(running));
  }
}

// A transfer whose caller gave up leaves at once: its connection closes and what it owns (the
// caller's completion included) is released without being called.
void TransferLoop::Loop::drop_abandoned_transfers() {
  for (auto at = running_.begin(); at != running_.end();) {
    if (!at->second->abandon.stop_requested()) {
      ++at;
      continue;
    }
    curl_multi_remove_handle(multi_, at->first);
    at = running_.erase(at);
  }
}

void TransferLoop::Loop::hand_back_finished_transfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once its handle leaves the loop; take what is needed first.
    CURL* handle = message->easy_handle;
    const CURLcode outcome = message->data.result;
    auto node = running_.extract(handle);
    curl_multi_remove_handle(multi_, handle);
    if (node.empty()) continue;
    // Once finished, a late stop request has nothing left to abandon.
    node.mapped()->wake_on_abandon.reset();
    hand_back(*node.mapped()->transfer, outcome);
  }
}

}  // namespace ordalo::connector
