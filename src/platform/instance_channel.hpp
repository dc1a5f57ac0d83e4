#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"

// The operating system's side of the single-instance facility: a lock that lives exactly as
// long as the running instance, and a local channel on which later starts reach it. What
// travels over the channel is the caller's business.
namespace ordalo::platform {

using InstanceDeadline = std::chrono::steady_clock::time_point;

// Where the channel of one instance lives: both files in a folder private to this user.
struct InstanceChannelPaths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// One later start's connection to the running instance, seen from either end.
class InstanceConnection {
 public:
  virtual ~InstanceConnection() = default;

  // Both give up at the deadline, at the peer's end of the connection or on an error.
  virtual bool read_exact(char* out, std::size_t size, InstanceDeadline deadline) = 0;
  virtual bool write_all(std::string_view bytes, InstanceDeadline deadline) = 0;
};

// The running instance's end: holds the lock and listens. Destroying it stops listening,
// removes the socket and releases the lock.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;

  // Waits for the next later start; nullptr once stop() was called or listening failed.
  virtual std::unique_ptr<InstanceConnection> accept() = 0;
  // Ends a wait in accept() from any thread; later calls of accept() return at once.
  virtual void stop() = 0;
};

// The outcome of a start: this process took the lock (listener set), reached the running
// instance (connection set), or found a running instance it could not reach (neither).
struct InstanceChannelClaim {
  std::unique_ptr<InstanceListener> listener;
  std::unique_ptr<InstanceConnection> connection;
};

// Takes the lock and listens, or connects to the lock holder. A socket that nobody listens on
// (left by an instance that died) counts as no running instance.
Result<InstanceChannelClaim> claim_instance_channel(const InstanceChannelPaths& paths);

}  // namespace ordalo::platform
