#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;

TEST(OsRandom, FillsWholeBufferAndDiffersBetweenCalls) {
  auto source = platform::os_random();
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(platform::random_fill(source, a));
  ASSERT_TRUE(platform::random_fill(source, b));
  EXPECT_NE(a, b);
}

TEST(RandomFill, FailedSourceLeavesZeros) {
  support::FailingRandom failing{.fail_on = 2};
  std::array<uint8_t, 16> first{}, second{};
  second.fill(0xEE);
  EXPECT_TRUE(platform::random_fill(failing.source(), first));
  EXPECT_FALSE(platform::random_fill(failing.source(), second));
  EXPECT_EQ(second, (std::array<uint8_t, 16>{}));
}

TEST(DeterministicRandom, SameSeedSameBytes) {
  support::DeterministicRandom r1, r2;
  std::array<uint8_t, 40> a{}, b{};
  ASSERT_TRUE(platform::random_fill(r1.source(), a));
  ASSERT_TRUE(platform::random_fill(r2.source(), b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(platform::random_fill(r1.source(), a));
  EXPECT_NE(a, b);  // the stream goes on
}

TEST(SecretBuffer, WipeClearsEveryByte) {
  platform::SecretBuffer<32> key;
  for (auto& b : key.bytes) b = 0x5A;
  key.wipe();
  for (auto b : key.bytes) EXPECT_EQ(b, 0);
}

// A source whose k-th byte, over all its calls, is k mod 251, and which counts its calls.
struct CountingSource {
  uint64_t next = 0;
  int calls = 0;
  int fail_from = 0;  // the call (1-based) from which it fails; 0 never
  static bool fill(void* context, std::span<uint8_t> out) {
    auto* self = static_cast<CountingSource*>(context);
    ++self->calls;
    if (self->fail_from != 0 && self->calls >= self->fail_from) return false;
    for (auto& b : out) b = static_cast<uint8_t>(self->next++ % 251);
    return true;
  }
  platform::RandomSource source() { return {&fill, this}; }
};

// Many small draws come from few large ones, each byte handed out once and in order; a draw
// larger than a batch goes to the source whole.
TEST(BatchedRandom, HandsOutTheSourcesBytesInOrderFromFewCalls) {
  struct Case {
    std::vector<std::size_t> draws;
    int calls;  // of the source
    char const* why;
  } const cases[] = {
      {std::vector<std::size_t>(2000, 24), 3, "2000 nonces: 48,000 bytes in three batches"},
      {{16380, 10}, 2, "a draw across the end of a batch takes the rest from the next"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    CountingSource counting;
    std::vector<uint8_t> handed;
    {
      platform::BatchedRandom batch(counting.source());
      for (std::size_t size : c.draws) {
        std::vector<uint8_t> out(size);
        ASSERT_TRUE(platform::random_fill(batch.source(), out));
        handed.insert(handed.end(), out.begin(), out.end());
      }
    }
    EXPECT_EQ(counting.calls, c.calls);
    for (std::size_t k = 0; k < handed.size(); ++k) ASSERT_EQ(handed[k], k % 251) << k;
  }
}

// The batch keeps what it drew for the draws after the large one.
TEST(BatchedRandom, ADrawLargerThanABatchGoesToTheSourceWhole) {
  CountingSource counting;
  platform::BatchedRandom batch(counting.source());
  std::array<uint8_t, 5> before{}, after{};
  std::vector<uint8_t> large(20000);
  ASSERT_TRUE(platform::random_fill(batch.source(), before));
  ASSERT_TRUE(platform::random_fill(batch.source(), large));
  ASSERT_TRUE(platform::random_fill(batch.source(), after));
  EXPECT_EQ(counting.calls, 2);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(before[k], k % 251);
    EXPECT_EQ(after[k], (5 + k) % 251);
  }
  for (std::size_t k = 0; k < large.size(); ++k) ASSERT_EQ(large[k], (16384 + k) % 251) << k;
}

TEST(BatchedRandom, AFailedSourceFailsTheDrawThatNeededIt) {
  CountingSource counting{.fail_from = 2};
  platform::BatchedRandom batch(counting.source());
  std::array<uint8_t, 16000> first{};
  EXPECT_TRUE(platform::random_fill(batch.source(), first));
  std::array<uint8_t, 1000> second{};
  second.fill(0xEE);
  EXPECT_FALSE(platform::random_fill(batch.source(), second));  // 384 bytes were left, not 1000
  EXPECT_EQ(second, (std::array<uint8_t, 1000>{}));
}
