/*
 * Draws 64 UUIDs and checks the length, alphabet and marker digits of each, then that no two are
 * alike.
 */
#include "corvalen/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvalen {
namespace {

TEST(Random, UuidsAreVersionFourInThirtyTwoLowerCaseDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = random::uuid_simple();
    ASSERT_TRUE(uuid.has_value());
    ASSERT_EQ(uuid->size(), 32U);
    EXPECT_EQ(uuid->find_first_not_of("0123456789abcdef"), std::string::npos) << *uuid;
    // Digit 12 holds the version; digit 16 starts with the variant bits 10, which leaves 8, 9, a
    // or b.
    EXPECT_EQ((*uuid)[12], '4') << *uuid;
    EXPECT_NE(std::string("89ab").find((*uuid)[16]), std::string::npos) << *uuid;
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
}  // namespace corvalen
