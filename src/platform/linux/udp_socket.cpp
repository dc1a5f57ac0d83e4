/*
 * Wraps an IPv4 datagram socket for sending, including broadcast, and for receiving. open_bound
 * creates the socket and binds it to any address and a kernel-chosen port. The options and
 * non-blocking mode are then set by separate calls. Errors come back as std::error_code values
 * built from errno, and each UdpSocket owns its descriptor and closes it when destroyed.
 */
#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ordalo::platform {
namespace {

std::unexpected<std::error_code> last_error() { return std::unexpected(std::error_code(errno, std::system_category())); }

// The address bytes are already in network order and are copied as they are; only the port needs
// htons.
sockaddr_in socket_address(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  std::memcpy(&socket_address.sin_addr.s_addr, address.data(), address.size());
  return socket_address;
}

std::expected<void, std::error_code> set_option(int descriptor, int option, const void* value, socklen_t size) {
  if (::setsockopt(descriptor, SOL_SOCKET, option, value, size) != 0) return last_error();
  return {};
}

}  // namespace

std::expected<UdpSocket, std::error_code> UdpSocket::open_bound() {
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return last_error();
  // The descriptor is wrapped before bind, so a failed bind still closes it through the
  // destructor.
  UdpSocket socket(descriptor);
  const sockaddr_in any = socket_address({0, 0, 0, 0}, 0);
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return last_error();
  return socket;
}

// The moved-from socket is left holding -1, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

UdpSocket::~UdpSocket() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<void, std::error_code> UdpSocket::allow_broadcast() {
  const int on = 1;
  return set_option(descriptor_, SO_BROADCAST, &on, sizeof on);
}

std::expected<void, std::error_code> UdpSocket::limit_send_time(std::chrono::microseconds limit) {
  // A zero time-out would mean "wait for ever".
  limit = std::max(limit, std::chrono::microseconds{1});
  // For example, 1,500,000 µs becomes 1 second and 500,000 microseconds.
  const timeval time{.tv_sec = static_cast<time_t>(limit.count() / 1'000'000),
                     .tv_usec = static_cast<suseconds_t>(limit.count() % 1'000'000)};
  return set_option(descriptor_, SO_SNDTIMEO, &time, sizeof time);
}

std::expected<std::size_t, std::error_code> UdpSocket::send_to(std::string_view bytes, const Ipv4Address& to,
                                                               std::uint16_t port) {
  const sockaddr_in destination = socket_address(to, port);
  for (;;) {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and EINTR is retried by the loop.
    const ssize_t written = ::sendto(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) return last_error();
  }
}

std::expected<void, std::error_code> UdpSocket::make_non_blocking() {
  const int flags = ::fcntl(descriptor_, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return {};
}

std::expected<Datagram, std::error_code> UdpSocket::receive(std::span<char> buffer) const {
  sockaddr_storage from{};
  socklen_t from_size = sizeof from;
  // A datagram longer than the buffer is cut to the buffer's size, and the rest is discarded.
  const ssize_t size =
      ::recvfrom(descriptor_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (size < 0) return last_error();
  Datagram received{.size = static_cast<std::size_t>(size), .sender = std::nullopt};
  if (from.ss_family == AF_INET) {
    sockaddr_in ipv4{};
    // The address is copied out with memcpy instead of being read through a cast pointer.
    std::memcpy(&ipv4, &from, sizeof ipv4);
    Ipv4Sender sender{.address = {}, .port = ntohs(ipv4.sin_port)};
    std::memcpy(sender.address.data(), &ipv4.sin_addr.s_addr, sender.address.size());
    received.sender = sender;
  }
  return received;
}

}  // namespace ordalo::platform
