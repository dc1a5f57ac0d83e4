#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/network.hpp"

// The IPv4 UDP socket of the LAN search. Failures are the system's own error codes, so that
// callers can tell "nothing waiting" from a real fault by std::errc and word the rest with the
// system's message.
namespace ordalo::platform {

// The sender of a datagram.
struct Ipv4Sender {
  Ipv4Address address{};
  std::uint16_t port = 0;
};

struct Datagram {
  std::size_t size = 0;                // bytes placed in the buffer
  std::optional<Ipv4Sender> sender;    // nullopt for a sender that is not IPv4
};

// Bound to 0.0.0.0 with a port the system chooses; closed when dropped.
class UdpSocket {
 public:
  static std::expected<UdpSocket, std::error_code> open_bound();

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&&) = delete;
  ~UdpSocket();

  std::expected<void, std::error_code> allow_broadcast();
  // A limit of zero or less counts as the shortest one the system has, never as "no limit".
  std::expected<void, std::error_code> limit_send_time(std::chrono::microseconds limit);
  // The number of bytes written; a signal during the send is no failure.
  std::expected<std::size_t, std::error_code> send_to(std::string_view bytes, const Ipv4Address& to,
                                                      std::uint16_t port);
  std::expected<void, std::error_code> make_non_blocking();
  // One datagram into the buffer; a longer one is cut to the buffer's size.
  std::expected<Datagram, std::error_code> receive(std::span<char> buffer) const;

 private:
  explicit UdpSocket(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;  // the system's handle of the socket
};

}  // namespace ordalo::platform
