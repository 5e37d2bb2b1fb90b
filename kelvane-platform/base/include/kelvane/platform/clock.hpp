// Where the time comes from. Every routine that reads the time takes a Clock, so tests can
// set it, step it and run it backwards without waiting.
#pragma once
#include <cstdint>

namespace kelvane::platform {

struct Clock {
  // Milliseconds since 1970-01-01 UTC by the wall clock; 0 when the clock is set before 1970.
  int64_t (*unix_ms)(void* context);
  void* context;
};

// The system's wall clock.
Clock system_clock();

inline int64_t unix_ms(Clock const& clock) { return clock.unix_ms(clock.context); }
// Whole seconds, rounded down.
inline int64_t unix_seconds(Clock const& clock) { return unix_ms(clock) / 1000; }

}  // namespace kelvane::platform
