/*
 * Implements the single-instance channel with a flock lock file and a Unix stream socket.
 * claim_instance_channel tries the lock without blocking. The winner removes any stale socket,
 * listens, and wraps the lock, the socket and a stop pipe in SocketListener. A loser connects,
 * retrying briefly, and wraps the connection in SocketConnection. Both ends of a connection poll
 * before each non-blocking recv or send, so every transfer keeps to its deadline.
 */
#include "platform/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace ordalo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A running instance takes the lock a moment before it listens; a later start that arrives in
// between tries again for this long before it treats the instance as unreachable.
constexpr auto kConnectPatience = std::chrono::seconds(1);
// With one second of patience this gives about twenty connect attempts.
constexpr auto kConnectRetryPause = std::chrono::milliseconds(50);

std::string system_error_text(int code) { return std::system_category().message(code); }

// Owns one descriptor and closes it on destruction or reset; -1 means none, and a move leaves the
// source at -1.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, InstanceDeadline deadline) {
  for (;;) {
    // Rounding up turns a deadline 0.3 ms away into a 1 ms poll instead of a 0 ms poll, which
    // would return at once and spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return true;
    }
    // An interrupted poll, or one that timed out, loops and recomputes what is left until the
    // deadline has passed.
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

class SocketConnection final : public InstanceConnection {
 public:
  explicit SocketConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  bool read_exact(char* out, std::size_t size, InstanceDeadline deadline) override {
    while (size > 0) {
      if (!wait_ready(fd_.get(), POLLIN, deadline)) {
        return false;
      }
      // Readiness can be spurious, so MSG_DONTWAIT keeps recv from blocking past the deadline, and
      // EAGAIN goes back to polling.
      const ssize_t got = ::recv(fd_.get(), out, size, MSG_DONTWAIT);
      // Zero bytes means the peer closed before all `size` bytes arrived.
      if (got == 0) {
        return false;
      }
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        return false;
      }
      out += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool write_all(std::string_view bytes, InstanceDeadline deadline) override {
    while (!bytes.empty()) {
      if (!wait_ready(fd_.get(), POLLOUT, deadline)) {
        return false;
      }
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
      // the process.
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  UniqueFd fd_;
};

class SocketListener final : public InstanceListener {
 public:
  SocketListener(UniqueFd lock, UniqueFd socket, UniqueFd stop_read, UniqueFd stop_write,
                 std::filesystem::path socket_path)
      : lock_(std::move(lock)),
        socket_(std::move(socket)),
        stop_read_(std::move(stop_read)),
        stop_write_(std::move(stop_write)),
        socket_path_(std::move(socket_path)) {}

  // The socket goes before the lock, so that the next instance never finds a live lock with a
  // removed socket.
  ~SocketListener() override { ::unlink(socket_path_.c_str()); }

  std::unique_ptr<InstanceConnection> accept() override {
    for (;;) {
      pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return nullptr;
      }
      // The stop byte is never read, so once stop() has written it the pipe stays readable. Every
      // later accept then returns nullptr at once, even when a connection is also waiting.
      if (entries[1].revents != 0) {
        return nullptr;
      }
      UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() >= 0) {
        return std::make_unique<SocketConnection>(std::move(connection));
      }
    }
  }

  void stop() override {
    const char stop = 0;
    (void)::write(stop_write_.get(), &stop, 1);
  }

 private:
  UniqueFd lock_;
  UniqueFd socket_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::filesystem::path socket_path_;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path needs room for the path plus its terminating nul, so a path that would fill the whole
  // array is refused rather than cut short.
  if (text.size() >= sizeof address.sun_path) {
    return fail("the socket path " + text + " is too long");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Result<UniqueFd> listen_on(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) {
    return fail(address.error());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return fail("cannot open the single-instance socket: " + system_error_text(errno));
  }
  // Only the lock holder gets here, so a file at the path is a socket left by an instance that
  // died: nobody listens on it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("cannot remove the stale socket " + path.string() + ": " + system_error_text(errno));
  }
  // bind creates the socket file and fails if an entry already exists there, which is why the
  // stale one has to go first.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return fail("cannot listen on " + path.string() + ": " + system_error_text(errno));
  }
  return fd;
}

// A connection to the running instance, or nothing when nobody listens.
UniqueFd connect_to(const sockaddr_un& address) {
  // Covers the moment when the holder has taken the lock but not yet bound the socket: a missing
  // or refused socket is tried again until give_up.
  const auto give_up = Clock::now() + kConnectPatience;
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (Clock::now() >= give_up) {
      return {};
    }
    std::this_thread::sleep_for(kConnectRetryPause);
  }
}

}  // namespace

Result<InstanceChannelClaim> claim_instance_channel(const InstanceChannelPaths& paths) {
  UniqueFd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return fail("cannot open " + paths.lock.string() + ": " + system_error_text(errno));
  }

  // The lock is held exactly as long as an instance lives (the kernel drops it with the process),
  // which is what makes a leftover socket recognisable as stale.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    int stop_pipe[2];
    // The pipe is made before the socket, so a failure here leaves no socket file behind.
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
      return fail("cannot create the single-instance stop pipe: " + system_error_text(errno));
    }
    UniqueFd stop_read(stop_pipe[0]);
    UniqueFd stop_write(stop_pipe[1]);
    auto socket = listen_on(paths.socket);
    if (!socket) {
      // On this failure the lock descriptor closes on return, which releases the lock for the next
      // start.
      return fail(socket.error());
    }
    InstanceChannelClaim claimed;
    claimed.listener = std::make_unique<SocketListener>(std::move(lock), std::move(*socket), std::move(stop_read),
                                                        std::move(stop_write), paths.socket);
    return claimed;
  }
  // EWOULDBLOCK is the only sign that another instance holds the lock; any other errno is a real
  // error.
  if (errno != EWOULDBLOCK) {
    return fail("cannot lock " + paths.lock.string() + ": " + system_error_text(errno));
  }

  auto address = socket_address(paths.socket);
  if (!address) {
    return fail(address.error());
  }
  UniqueFd connection = connect_to(*address);
  InstanceChannelClaim claimed;
  // When nobody answers within the patience, the claim comes back with neither member set.
  if (connection.get() >= 0) {
    claimed.connection = std::make_unique<SocketConnection>(std::move(connection));
  }
  return claimed;
}

}  // namespace ordalo::platform
