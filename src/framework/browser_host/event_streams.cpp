/*
 * Copies each published message into the pending queue of every registered stream under one mutex,
 * and wakes waiting readers through a shared condition variable; close_all ends every wait and
 * stops later streams from being registered.
 */
#include "framework/browser_host/event_streams.hpp"

namespace ordalo::framework::browser_host {

std::shared_ptr<EventStreams::Stream> EventStreams::open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mutex_);
  // After close_all a stream is still returned but never registered, so publish skips it and next
  // ends it at once.
  if (!closed_) {
    streams_.insert(stream);
  }
  return stream;
}

void EventStreams::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream);
}

void EventStreams::publish(const std::string& data) {
  const std::string message = "data: " + data + "\n\n";
  {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
      stream->pending.push_back(message);
    }
  }
  changed_.notify_all();
}

void EventStreams::close_all() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    streams_.clear();
  }
  changed_.notify_all();
}

std::optional<std::string> EventStreams::next(Stream& stream, std::chrono::milliseconds idle) {
  std::unique_lock lock(mutex_);
  // closed_ is checked before pending, so messages queued before close_all are dropped unread.
  changed_.wait_for(lock, idle, [&] { return closed_ || !stream.pending.empty(); });
  if (closed_) {
    return std::nullopt;
  }
  if (stream.pending.empty()) {
    return std::string(": idle\n\n");
  }
  std::string text;
  for (const std::string& message : stream.pending) {
    text += message;
  }
  stream.pending.clear();
  return text;
}

}  // namespace ordalo::framework::browser_host
