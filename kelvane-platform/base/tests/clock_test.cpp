#include <gtest/gtest.h>

#include <chrono>

#include "kelvane/platform/clock.hpp"
#include "kelvane/support/clock.hpp"

using namespace kelvane;

namespace {
int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TEST(SystemClock, ReadsTheWallClockInMilliseconds) {
  auto const before = wall_ms();
  auto const read = platform::unix_ms(platform::system_clock());
  auto const after = wall_ms();
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

TEST(FakeClock, SecondsRoundDownAndTheClockMovesOnlyWhenTold) {
  support::FakeClock fake(1'999);
  auto const clock = fake.clock();
  EXPECT_EQ(platform::unix_seconds(clock), 1);
  fake.advance_ms(1);
  EXPECT_EQ(platform::unix_seconds(clock), 2);
  fake.set_seconds(120);
  EXPECT_EQ(platform::unix_ms(clock), 120'000);
}
