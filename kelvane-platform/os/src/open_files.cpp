#include "kelvane/platform/open_files.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/resource.h>

namespace kelvane::platform {

namespace {

// Zero until the limit was raised. Read by every start of a program, from any thread.
std::atomic<uint64_t> starting_soft{0};
std::mutex raising;

}  // namespace

std::expected<OpenFileLimit, int> open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
}

std::expected<OpenFileLimit, int> raise_open_file_limit() {
  std::lock_guard lock(raising);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  if (starting_soft.load() != 0 || limit.rlim_cur == limit.rlim_max) return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
  rlim_t const soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  starting_soft.store(soft);
  return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
}

std::optional<uint64_t> starting_open_file_limit() {
  uint64_t const soft = starting_soft.load();
  if (soft == 0) return std::nullopt;
  return soft;
}

}  // namespace kelvane::platform
