#include "kelvane/platform/wipe.hpp"

#include <sodium.h>

namespace kelvane::platform {

void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

}  // namespace kelvane::platform
