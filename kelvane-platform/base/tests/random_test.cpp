#include <gtest/gtest.h>

#include <array>

#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;

TEST(OsRandom, FillsWholeBufferAndDiffersBetweenCalls) {
  auto source = platform::os_random();
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_FALSE(platform::random_fill(source, a));
  ASSERT_FALSE(platform::random_fill(source, b));
  EXPECT_NE(a, b);
}

TEST(RandomFill, FailedSourceLeavesZeros) {
  support::FailingRandom failing{.fail_on = 2};
  std::array<uint8_t, 16> first{}, second{};
  second.fill(0xEE);
  EXPECT_FALSE(platform::random_fill(failing.source(), first));
  EXPECT_TRUE(platform::random_fill(failing.source(), second));
  EXPECT_EQ(second, (std::array<uint8_t, 16>{}));
}

TEST(DeterministicRandom, SameSeedSameBytes) {
  support::DeterministicRandom r1, r2;
  std::array<uint8_t, 40> a{}, b{};
  platform::random_fill(r1.source(), a);
  platform::random_fill(r2.source(), b);
  EXPECT_EQ(a, b);
  platform::random_fill(r1.source(), a);
  EXPECT_NE(a, b);  // the stream goes on
}

TEST(SecretBuffer, WipeClearsEveryByte) {
  platform::SecretBuffer<32> key;
  for (auto& b : key.bytes) b = 0x5A;
  key.wipe();
  for (auto b : key.bytes) EXPECT_EQ(b, 0);
}
