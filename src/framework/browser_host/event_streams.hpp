#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace ordalo::framework::browser_host {

// The open Server-Sent-Events streams of the pages. The main thread publishes each event to
// every stream; each stream is written by the HTTP thread that serves it, which waits here for
// its next message.
class EventStreams {
 public:
  class Stream;

  // A stream that receives every message published from now on.
  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  // One SSE message with `data` (one line of JSON) for every open stream.
  void publish(const std::string& data);
  // Ends every stream, now and for streams opened later.
  void close_all();

  // The next text to write on `stream`: its pending messages, or a comment line after `idle`
  // without any, so that a page that went away is noticed by the failing write. Nothing once
  // the streams are closed.
  std::optional<std::string> next(Stream& stream, std::chrono::milliseconds idle);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
};

class EventStreams::Stream {
 private:
  friend class EventStreams;
  std::deque<std::string> pending;
};

}  // namespace ordalo::framework::browser_host
