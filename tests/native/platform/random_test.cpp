/*
 * Checks that random_hex16 gives 32 lowercase hex characters, two per byte, and that eight calls
 * in a row give eight different values.
 */
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ordalo::platform {
namespace {

TEST(Random, SixteenBytesAsLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto nonce = random_hex16();
    ASSERT_TRUE(nonce);
    ASSERT_EQ(nonce->size(), 32u);
    EXPECT_EQ(nonce->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*nonce);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace ordalo::platform
