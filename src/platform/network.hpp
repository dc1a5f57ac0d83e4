#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The network facts the LAN search needs from the operating system.
namespace ordalo::platform {

// Four octets in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;

// One IPv4 address of one network interface.
struct InterfaceAddress {
  unsigned index = 0;  // the interface's index; 0 when it has none
  Ipv4Address address{};
  Ipv4Address mask{};
  bool connected = false;  // up, with a carrier

  bool operator==(const InterfaceAddress&) const = default;
};

// One row per IPv4 address of every interface, in the order the system lists them. An address is
// connected when its interface is up and has a carrier; the index is 0 when the interface has
// none. Nullopt when the table cannot be read.
std::optional<std::vector<InterfaceAddress>> read_interface_addresses();

}  // namespace ordalo::platform
