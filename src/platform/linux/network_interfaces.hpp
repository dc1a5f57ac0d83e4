#pragma once

#include <optional>
#include <vector>

#include "connector/lan_discovery.hpp"

// The IPv4 address table of this machine, read with getifaddrs.
namespace ordalo::platform {

// One row per IPv4 address of every interface, in the order the system lists them. An address is
// connected when its interface is up and has a carrier; the index is 0 when the interface has
// none. Nullopt when the table cannot be read.
std::optional<std::vector<connector::InterfaceAddress>> read_interface_addresses();

}  // namespace ordalo::platform
