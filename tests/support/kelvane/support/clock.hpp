// A clock for tests: it shows the time the test sets and moves only when the test moves it.
// Safe to read from several threads while the test steps it.
#pragma once
#include <atomic>
#include <cstdint>

#include "kelvane/platform/clock.hpp"

namespace kelvane::support {

struct FakeClock {
  std::atomic<int64_t> now_ms;

  explicit FakeClock(int64_t start_ms = 1'700'000'000'000) : now_ms(start_ms) {}

  void set_ms(int64_t ms) { now_ms = ms; }
  void set_seconds(int64_t seconds) { now_ms = seconds * 1000; }
  void advance_ms(int64_t ms) { now_ms += ms; }
  void advance_seconds(int64_t seconds) { now_ms += seconds * 1000; }

  platform::Clock clock() {
    return platform::Clock{[](void* self) -> int64_t { return static_cast<FakeClock*>(self)->now_ms.load(); }, this};
  }
};

}  // namespace kelvane::support
