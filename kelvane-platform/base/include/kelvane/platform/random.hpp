// Where random bytes come from. Every nonce, key, salt and id is drawn through a RandomSource
// the caller passes, so tests can substitute a deterministic or a failing one.
#pragma once
#include <cstdint>
#include <span>

namespace kelvane::platform {

// fill() answers true when it FAILED, so a caller can turn a dead generator into an error
// instead of a crash.
struct RandomSource {
  bool (*fill)(void* context, std::span<uint8_t> out);
  void* context;
};

// Calls the source; true when it failed. A failed fill leaves the buffer zeroed so that no
// half-filled key is ever mistaken for a random one.
bool random_fill(RandomSource const& source, std::span<uint8_t> out);

// The operating system's generator (getrandom). It reports failure and never aborts.
RandomSource os_random();

}  // namespace kelvane::platform
