#include "kelvane/platform/random.hpp"

#include <cerrno>
#include <sys/random.h>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform {

bool random_fill(RandomSource const& source, std::span<uint8_t> out) {
  if (out.empty()) return false;
  if (source.fill == nullptr || source.fill(source.context, out)) {
    secure_zero(out);
    return true;
  }
  return false;
}

namespace {

bool fill_from_os(void*, std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    done += static_cast<std::size_t>(got);
  }
  return false;
}

}  // namespace

RandomSource os_random() { return RandomSource{&fill_from_os, nullptr}; }

}  // namespace kelvane::platform
