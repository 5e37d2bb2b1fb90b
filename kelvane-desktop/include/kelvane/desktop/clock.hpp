// The monotonic clock of the desktop program: the clipboard guard's milliseconds, the notice's
// deadline and the watcher's cache ages are measured on it. A record like the wall clock
// (kelvane/platform/clock.hpp), so tests step it without waiting.
#pragma once
#include <cstdint>

namespace kelvane::main {

struct MonotonicClock {
  // Milliseconds from an origin that never moves back.
  int64_t (*now_ms)(void* context);
  void* context;
};

// The system's steady clock.
MonotonicClock steady_clock();

inline int64_t monotonic_ms(MonotonicClock const& clock) { return clock.now_ms(clock.context); }

}  // namespace kelvane::main
