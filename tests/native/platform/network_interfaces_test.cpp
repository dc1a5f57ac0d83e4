#include "platform/network.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>

namespace ordalo::platform {
namespace {

// Every network namespace has a loopback interface, so the real table can be checked here
// without depending on the machine's other interfaces.
TEST(LanInterfaceTable, ReadsTheLoopbackAddressWithItsIndexAndMask) {
  const unsigned loopback_index = ::if_nametoindex("lo");
  ASSERT_NE(loopback_index, 0u);
  const auto rows = read_interface_addresses();
  ASSERT_TRUE(rows);
  const InterfaceAddress loopback{.index = loopback_index,
                                             .address = {127, 0, 0, 1},
                                             .mask = {255, 0, 0, 0},
                                             .connected = true};
  EXPECT_NE(std::ranges::find(*rows, loopback), rows->end());
}

}  // namespace
}  // namespace ordalo::platform
