// The password generator behind the interface's generator: characters drawn uniformly from the
// chosen classes, look-alikes optionally left out, every chosen class present at least once.
// All randomness comes from the caller's RandomSource.
#pragma once
#include <cstdint>
#include <expected>

#include "kelvane/core/error.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::gen {

inline constexpr uint64_t MIN_LENGTH = 8;
inline constexpr uint64_t MAX_LENGTH = 128;

struct GeneratorOptions {
  uint64_t length = 20;  // clamped to MIN_LENGTH..MAX_LENGTH
  bool lower = true;
  bool upper = true;
  bool digits = true;
  bool symbols = true;
  bool avoid_look_alikes = false;  // leaves out 0, 1, I, O and l
};

// A new password, or NoRandomness when the source fails. A source that keeps giving the same
// bytes, so that no acceptable password ever comes out, also counts as failed.
[[nodiscard]] std::expected<FixedText<128>, CoreError> generate_password(GeneratorOptions const& options,
                                                           platform::RandomSource const& random);

}  // namespace kelvane::gen
