#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"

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
  explicit Receipt(int connection) : connection_(connection) {}
  Receipt(Receipt&& other) noexcept;
  Receipt& operator=(Receipt&& other) noexcept;
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;
  ~Receipt();

  void confirm();

 private:
  int connection_ = -1;
};

// Called on the listener's own thread for every message of a later start.
using Receiver = std::function<void(Message, Receipt)>;

// The running instance's end: holds the instance lock and listens on the socket. Destroying it
// stops listening, removes the socket and releases the lock.
class Listener {
 public:
  // Takes ownership of the descriptors and starts listening on its own thread.
  Listener(int lock_file, int socket, int stop_read, int stop_write, std::filesystem::path socket_path,
           Receiver receive);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

 private:
  void serve();

  int lock_file_;
  int socket_;
  int stop_read_;
  int stop_write_;
  std::filesystem::path socket_path_;
  Receiver receive_;
  std::thread thread_;
};

// Where the facility keeps its files for one application identifier: a folder private to this
// user ($XDG_RUNTIME_DIR, else /tmp/ordalo-<uid>, created 0700), names keyed by a hash of the
// identifier (which may be long and begin with a digit).
struct Paths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};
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
