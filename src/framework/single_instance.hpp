#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/instance_channel.hpp"

namespace ordalo::framework::single_instance {

// What a later start hands to the running instance.
struct Message {
  std::vector<std::string> argv;  // element 0 the program
  std::string cwd;
};

// The running instance's confirmation that it took a message. The later start waits for it;
// a receipt destroyed unconfirmed ends that wait at once.
class Receipt {
 public:
  explicit Receipt(std::unique_ptr<platform::InstanceConnection> connection) : connection_(std::move(connection)) {}

  void confirm();

 private:
  std::unique_ptr<platform::InstanceConnection> connection_;
};

// Called on the listener's own thread for every message of a later start.
using Receiver = std::function<void(Message, Receipt)>;

// The running instance's end: serves the channel's later starts on its own thread. Destroying it
// stops listening, removes the socket and releases the lock.
class Listener {
 public:
  // Starts listening on its own thread.
  Listener(std::unique_ptr<platform::InstanceListener> channel, Receiver receive);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

 private:
  void serve();

  std::unique_ptr<platform::InstanceListener> channel_;
  Receiver receive_;
  std::thread thread_;
};

// Where the facility keeps its files for one application identifier: the user's private
// temporary folder, names keyed by a hash of the identifier (which may be long and begin with a
// digit).
using Paths = platform::InstanceChannelPaths;
Result<Paths> paths_for(std::string_view identifier);

// The outcome of a start: this process became the running instance (listener set), handed its
// message to the running instance (forwarded), or found a running instance it could not reach
// (neither: it goes on as a start of its own, without the facility).
struct Claim {
  std::unique_ptr<Listener> listener;
  bool forwarded = false;
};

inline constexpr std::chrono::milliseconds kReceiptWait = std::chrono::seconds(10);

// Becomes the running instance for `identifier`, or hands `own` to it and waits at most `wait`
// for its receipt. A socket that nobody listens on (left by an instance that died) counts as no
// running instance. Fails when the private folder is unusable.
Result<Claim> claim(std::string_view identifier, const Message& own, Receiver receive,
                    std::chrono::milliseconds wait = kReceiptWait);

// This process's own argument list and working folder.
Message this_process();

}  // namespace ordalo::framework::single_instance
