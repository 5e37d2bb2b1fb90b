// Where the sync operations take the time and their random bytes from: the system's clock and
// generator in the program, a fake clock and a deterministic or failing source in tests.
#pragma once
#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::sync {

struct Services {
  platform::Clock clock = platform::system_clock();
  platform::RandomSource random = platform::os_random();
};

}  // namespace kelvane::sync
