#include "kelvane/platform/clock.hpp"

#include <chrono>

namespace kelvane::platform {

Clock system_clock() {
  return Clock{[](void*) -> int64_t {
                 auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
                 return ms < 0 ? 0 : static_cast<int64_t>(ms);
               },
               nullptr};
}

}  // namespace kelvane::platform
