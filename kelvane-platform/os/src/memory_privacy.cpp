#include "kelvane/platform/memory_privacy.hpp"

#include <sys/prctl.h>

#include <cerrno>

namespace kelvane::platform {

std::expected<void, int> close_memory_to_other_programs() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace kelvane::platform
