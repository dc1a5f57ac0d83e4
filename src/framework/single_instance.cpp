#include "framework/single_instance.hpp"

#include "platform/user_folders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "core/crypto.hpp"

namespace ordalo::framework::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

// A message of a later start is small; the limits only keep a broken client from making the
// running instance allocate without bound.
constexpr std::uint32_t kMaxArguments = 4096;
constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
// How long the running instance gives a connected later start to send its message.
constexpr auto kReadTimeout = std::chrono::seconds(5);
// A running instance takes the lock a moment before it listens; a later start that arrives in
// between tries again for this long before it treats the instance as unreachable.
constexpr auto kConnectPatience = std::chrono::seconds(1);
constexpr auto kConnectRetryPause = std::chrono::milliseconds(50);
constexpr char kReceiptByte = 1;

std::string system_error_text(int code) { return std::system_category().message(code); }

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
  int release() { return std::exchange(fd_, -1); }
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
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) {
      return false;
    }
    const ssize_t got = ::recv(fd, out, size, MSG_DONTWAIT);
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

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) {
      return false;
    }
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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

// Wire form: the number of arguments, each argument, then the working folder; every count and
// length as four bytes, most significant first. Arguments travel as raw bytes, whatever their
// encoding.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

void append_text(std::string& out, std::string_view text) {
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

std::string encode(const Message& message) {
  std::string out;
  append_u32(out, static_cast<std::uint32_t>(message.argv.size()));
  for (const std::string& argument : message.argv) {
    append_text(out, argument);
  }
  append_text(out, message.cwd);
  return out;
}

class MessageReader {
 public:
  MessageReader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  bool u32(std::uint32_t& value) {
    unsigned char bytes[4];
    if (!read_exact(fd_, reinterpret_cast<char*>(bytes), sizeof bytes, deadline_)) {
      return false;
    }
    value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
            std::uint32_t{bytes[3]};
    return true;
  }

  bool text(std::string& out) {
    std::uint32_t size = 0;
    if (!u32(size) || size > kMaxMessageBytes - total_) {
      return false;
    }
    total_ += size;
    out.resize(size);
    return read_exact(fd_, out.data(), size, deadline_);
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::size_t total_ = 0;
};

std::optional<Message> read_message(int fd) {
  MessageReader reader(fd, Clock::now() + kReadTimeout);
  std::uint32_t count = 0;
  if (!reader.u32(count) || count > kMaxArguments) {
    return std::nullopt;
  }
  Message message;
  message.argv.resize(count);
  for (std::string& argument : message.argv) {
    if (!reader.text(argument)) {
      return std::nullopt;
    }
  }
  if (!reader.text(message.cwd)) {
    return std::nullopt;
  }
  return message;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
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
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return fail("cannot listen on " + path.string() + ": " + system_error_text(errno));
  }
  return fd;
}

// A connection to the running instance, or nothing when nobody listens.
UniqueFd connect_to(const sockaddr_un& address) {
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

// Hands the message over and waits for the receipt until the deadline. The later start ends
// either way, so the outcome is not reported.
void hand_over(int fd, const Message& own, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  if (!write_all(fd, encode(own), deadline)) {
    return;
  }
  char receipt = 0;
  (void)read_exact(fd, &receipt, 1, deadline);
}

}  // namespace

Receipt::Receipt(Receipt&& other) noexcept : connection_(std::exchange(other.connection_, -1)) {}

Receipt& Receipt::operator=(Receipt&& other) noexcept {
  if (this != &other) {
    UniqueFd old(std::exchange(connection_, std::exchange(other.connection_, -1)));
  }
  return *this;
}

Receipt::~Receipt() { UniqueFd closing(connection_); }

void Receipt::confirm() {
  UniqueFd fd(std::exchange(connection_, -1));
  if (fd.get() >= 0) {
    (void)::send(fd.get(), &kReceiptByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

Listener::Listener(int lock_file, int socket, int stop_read, int stop_write, std::filesystem::path socket_path,
                   Receiver receive)
    : lock_file_(lock_file),
      socket_(socket),
      stop_read_(stop_read),
      stop_write_(stop_write),
      socket_path_(std::move(socket_path)),
      receive_(std::move(receive)),
      thread_([this] { serve(); }) {}

Listener::~Listener() {
  const char stop = 0;
  (void)::write(stop_write_, &stop, 1);
  thread_.join();
  ::unlink(socket_path_.c_str());
  for (int fd : {stop_read_, stop_write_, socket_, lock_file_}) {
    ::close(fd);
  }
}

void Listener::serve() {
  for (;;) {
    pollfd entries[2] = {{socket_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (entries[1].revents != 0) {
      return;
    }
    UniqueFd connection(::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      continue;
    }
    auto message = read_message(connection.get());
    if (message) {
      receive_(std::move(*message), Receipt(connection.release()));
    }
  }
}

Result<Paths> paths_for(std::string_view identifier) {
  // Another user must not be able to listen in place of the running instance.
  auto folder = platform::user_temp_folder();
  if (!folder) {
    return fail(folder.error());
  }
  const std::string name = "ordalo-" + crypto::sha256_hex(identifier).substr(0, 32);
  return Paths{*folder / (name + ".sock"), *folder / (name + ".lock")};
}

Result<Claim> claim(std::string_view identifier, const Message& own, Receiver receive,
                    std::chrono::milliseconds wait) {
  auto paths = paths_for(identifier);
  if (!paths) {
    return fail(paths.error());
  }
  UniqueFd lock(::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return fail("cannot open " + paths->lock.string() + ": " + system_error_text(errno));
  }

  // The lock is held exactly as long as an instance lives (the kernel drops it with the process),
  // which is what makes a leftover socket recognisable as stale.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    int stop_pipe[2];
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
      return fail("cannot create the single-instance stop pipe: " + system_error_text(errno));
    }
    UniqueFd stop_read(stop_pipe[0]);
    UniqueFd stop_write(stop_pipe[1]);
    auto socket = listen_on(paths->socket);
    if (!socket) {
      return fail(socket.error());
    }
    Claim claimed;
    claimed.listener = std::make_unique<Listener>(lock.release(), socket->release(), stop_read.release(),
                                                  stop_write.release(), paths->socket, std::move(receive));
    return claimed;
  }
  if (errno != EWOULDBLOCK) {
    return fail("cannot lock " + paths->lock.string() + ": " + system_error_text(errno));
  }

  auto address = socket_address(paths->socket);
  if (!address) {
    return fail(address.error());
  }
  UniqueFd connection = connect_to(*address);
  if (connection.get() < 0) {
    return Claim{};
  }
  hand_over(connection.get(), own, wait);
  Claim claimed;
  claimed.forwarded = true;
  return claimed;
}

Message this_process() {
  Message message;
  // /proc holds the arguments exactly as the process got them, NUL-terminated one after another.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  std::size_t begin = 0;
  while (begin < all.size()) {
    const std::size_t end = all.find('\0', begin);
    const std::size_t stop = end == std::string::npos ? all.size() : end;
    message.argv.push_back(all.substr(begin, stop - begin));
    begin = stop + 1;
  }
  std::error_code error;
  message.cwd = std::filesystem::current_path(error).string();
  return message;
}

}  // namespace ordalo::framework::single_instance
