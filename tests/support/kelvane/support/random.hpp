// Random sources for tests: a deterministic one (same seed, same bytes, every run) and one
// that fails on a chosen call, to drive the "no randomness" paths.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>

#include <sodium.h>

#include "kelvane/platform/random.hpp"

namespace kelvane::support {

// A ChaCha20 keystream under a seed, continued across calls. Counts the calls so a test can
// also see how many draws an operation made.
struct DeterministicRandom {
  uint8_t seed[32] = {};
  uint64_t counter = 0;
  int calls = 0;

  explicit DeterministicRandom(uint8_t seed_byte = 7) { std::memset(seed, seed_byte, sizeof seed); }

  static bool fill(void* context, std::span<uint8_t> out) {
    auto* self = static_cast<DeterministicRandom*>(context);
    ++self->calls;
    uint8_t nonce[8];
    uint64_t c = self->counter++;
    std::memcpy(nonce, &c, sizeof nonce);
    crypto_stream_chacha20(out.data(), out.size(), nonce, self->seed);
    return true;
  }
  platform::RandomSource source() { return platform::RandomSource{&fill, this}; }
};

// Fails on call number fail_on (1-based) and every call after it; 0 never fails. Successful
// calls give a fixed pattern.
struct FailingRandom {
  int fail_on = 1;
  int calls = 0;

  static bool fill(void* context, std::span<uint8_t> out) {
    auto* self = static_cast<FailingRandom*>(context);
    ++self->calls;
    if (self->fail_on != 0 && self->calls >= self->fail_on) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xA5 ^ i);
    return true;
  }
  platform::RandomSource source() { return platform::RandomSource{&fill, this}; }
};

}  // namespace kelvane::support
