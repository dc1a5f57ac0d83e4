#include "platform/network.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace ordalo::platform {
namespace {

Ipv4Address octets_of(const sockaddr* address) {
  sockaddr_in ipv4{};
  std::memcpy(&ipv4, address, sizeof ipv4);
  Ipv4Address octets{};
  std::memcpy(octets.data(), &ipv4.sin_addr.s_addr, octets.size());  // network order
  return octets;
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> read_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);

  std::vector<InterfaceAddress> rows;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An address without a mask names no subnet, so it could never contribute a target.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        entry->ifa_netmask == nullptr) {
      continue;
    }
    // Without IFF_RUNNING the interface has no carrier: the counterpart of an address on a
    // disconnected interface.
    const bool connected =
        (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    rows.push_back({
        .index = ::if_nametoindex(entry->ifa_name),
        .address = octets_of(entry->ifa_addr),
        .mask = octets_of(entry->ifa_netmask),
        .connected = connected,
    });
  }
  return rows;
}

}  // namespace ordalo::platform
