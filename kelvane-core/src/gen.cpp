#include "kelvane/core/gen.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::gen {

namespace {

constexpr std::string_view CLASSES[4] = {
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "0123456789",
    "!#$%&*+-.:;=?@^_~",
};
constexpr std::string_view LOOK_ALIKES = "01IOl";
constexpr std::size_t MAX_POOL = 26 + 26 + 10 + 17;

// Far beyond anything a working generator needs: a draw is rejected with a probability below
// 2^-25, and a candidate misses a class with a probability of at most about 0.55 (length 8,
// four classes, look-alikes left out), so a working source reaches neither limit in 10^250
// tries. Reaching one means the source repeats itself, which is reported as no randomness
// instead of spinning forever.
constexpr int MAX_REJECTED_DRAWS = 1000;
constexpr int MAX_CANDIDATES = 1000;

// Wipes the pool and the candidate however the generator leaves.
struct Workspace {
  char pool[MAX_POOL] = {};
  char candidate[MAX_LENGTH] = {};
  uint8_t draw[4] = {};
  ~Workspace() {
    platform::secure_zero(pool, sizeof pool);
    platform::secure_zero(candidate, sizeof candidate);
    platform::secure_zero(draw, sizeof draw);
  }
};

// A uniform index below pool_size: values at or above the largest multiple of pool_size that
// fits are drawn again, so that no pool character is more likely than another.
std::expected<uint32_t, CoreError> draw_index(platform::RandomSource const& random, uint32_t pool_size,
                                              uint8_t (&draw)[4]) {
  uint32_t const top = UINT32_MAX;
  uint32_t const bound = top - top % pool_size;
  for (int attempt = 0; attempt < MAX_REJECTED_DRAWS; ++attempt) {
    if (!platform::random_fill(random, draw)) return std::unexpected(CoreError::NoRandomness);
    uint32_t x = uint32_t{draw[0]} | uint32_t{draw[1]} << 8 | uint32_t{draw[2]} << 16 | uint32_t{draw[3]} << 24;
    if (x < bound) return x % pool_size;
  }
  return std::unexpected(CoreError::NoRandomness);
}

bool holds_one_of(std::string_view candidate, std::string_view characters) {
  return candidate.find_first_of(characters) != std::string_view::npos;
}

}  // namespace

std::expected<FixedText<128>, CoreError> generate_password(GeneratorOptions const& options,
                                                           platform::RandomSource const& random) {
  std::size_t const length = static_cast<std::size_t>(std::clamp(options.length, MIN_LENGTH, MAX_LENGTH));
  bool chosen[4] = {options.lower, options.upper, options.digits, options.symbols};
  if (!chosen[0] && !chosen[1] && !chosen[2] && !chosen[3]) chosen[0] = true;

  Workspace work;
  uint32_t pool_size = 0;
  for (int c = 0; c < 4; ++c) {
    if (!chosen[c]) continue;
    for (char ch : CLASSES[c]) {
      if (options.avoid_look_alikes && LOOK_ALIKES.find(ch) != std::string_view::npos) continue;
      work.pool[pool_size++] = ch;
    }
  }

  std::string_view const candidate(work.candidate, length);
  for (int round = 0; round < MAX_CANDIDATES; ++round) {
    for (std::size_t i = 0; i < length; ++i) {
      auto index = draw_index(random, pool_size, work.draw);
      if (!index) return std::unexpected(index.error());
      work.candidate[i] = work.pool[*index];
    }
    bool complete = true;
    for (int c = 0; c < 4; ++c) complete = complete && (!chosen[c] || holds_one_of(candidate, CLASSES[c]));
    if (complete) return FixedText<128>(candidate);
  }
  return std::unexpected(CoreError::NoRandomness);
}

}  // namespace kelvane::gen
