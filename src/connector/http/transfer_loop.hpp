#pragma once

#include <memory>
#include <stop_token>

// One thread that drives every transfer to the practice server through libcurl's multi
// interface. A request that waits up to 300 s for its answer then costs a socket, not a worker
// of the runtime: callers start a transfer and return; the loop tells them when it has ended.
// Only the HTTP code sees libcurl: the transfers themselves are declared in
// detail/curl_transfer.hpp.
namespace ordalo::connector {

// libcurl's process-wide set-up, done once; false when it failed and no transfer can run.
bool curl_ready();

class TransferLoop {
 public:
  // One transfer as the loop drives it (detail/curl_transfer.hpp).
  class Transfer;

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
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace ordalo::connector
