#include "kelvane/desktop/clock.hpp"

#include <chrono>

namespace kelvane::main {

MonotonicClock steady_clock() {
  return MonotonicClock{[](void*) -> int64_t {
                          return std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                              .count();
                        },
                        nullptr};
}

}  // namespace kelvane::main
