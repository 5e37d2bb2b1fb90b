#include "kelvane/platform/memory_privacy.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::platform {

std::expected<void, int> close_memory_to_other_programs() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(errno);
  return {};
}

// Runs before the sanitizers of a test build are set up, so it is not instrumented, and it calls
// the kernel through syscall(), which no sanitizer intercepts.
__attribute__((no_sanitize("address", "undefined"))) void close_memory_at_load(int, char**, char**) {
  ::syscall(SYS_prctl, PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
}

}  // namespace kelvane::platform
