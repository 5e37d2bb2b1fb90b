#include "kelvane/core/gen.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view DIGITS = "0123456789";
constexpr std::string_view SYMBOLS = "!#$%&*+-.:;=?@^_~";

gen::GeneratorOptions only(bool lower, bool upper, bool digits, bool symbols, bool avoid, uint64_t length = 128) {
  return gen::GeneratorOptions{length, lower, upper, digits, symbols, avoid};
}

bool holds_any(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// Hands out the given 32-bit values, little-endian, one per call; fails once they run out.
struct ScriptedRandom {
  std::vector<uint32_t> values;
  std::size_t next = 0;

  static bool fill(void* context, std::span<uint8_t> out) {
    auto* self = static_cast<ScriptedRandom*>(context);
    if (out.size() != 4 || self->next == self->values.size()) return false;
    uint32_t v = self->values[self->next++];
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
  }
  platform::RandomSource source() { return platform::RandomSource{&fill, this}; }
};

TEST(Generator, LengthIsClamped) {
  struct Case { uint64_t asked; std::size_t got; } const cases[] = {
      {0, 8}, {7, 8}, {8, 8}, {9, 9}, {127, 127}, {128, 128}, {129, 128}, {500, 128},
      {UINT64_MAX, 128},  // no narrowing surprise on the way to a size
  };
  DeterministicRandom random;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.asked);
    auto password = gen::generate_password(only(true, true, true, true, false, c.asked), random.source());
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(password->size(), c.got);
  }
}

// Over many long passwords every character of the pool shows up and nothing else does.
TEST(Generator, DrawsExactlyThePool) {
  struct Case { char const* name; gen::GeneratorOptions options; std::string pool; } const cases[] = {
      {"no class chosen means lower case", only(false, false, false, false, false), std::string(LOWER)},
      {"digits without look-alikes", only(false, false, true, false, true), "23456789"},
      {"lower without look-alikes", only(true, false, false, false, true), "abcdefghijkmnopqrstuvwxyz"},
      {"upper without look-alikes", only(false, true, false, false, true), "ABCDEFGHJKLMNPQRSTUVWXYZ"},
      {"symbols alone", only(false, false, false, true, false), std::string(SYMBOLS)},
      {"all four", only(true, true, true, true, false),
       std::string(LOWER) + std::string(UPPER) + std::string(DIGITS) + std::string(SYMBOLS)},
  };
  DeterministicRandom random(3);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    for (int round = 0; round < 40; ++round) {
      auto password = gen::generate_password(c.options, random.source());
      ASSERT_TRUE(password.has_value());
      for (char ch : password->as_str()) {
        ASSERT_NE(c.pool.find(ch), std::string::npos) << "unexpected character " << ch;
        if (seen.find(ch) == std::string::npos) seen.push_back(ch);
      }
    }
    EXPECT_EQ(seen.size(), c.pool.size());
  }
}

TEST(Generator, EveryChosenClassIsPresent) {
  struct Case { gen::GeneratorOptions options; } const cases[] = {
      {only(true, true, true, true, false, 8)},
      {only(true, true, true, true, true, 8)},
      {only(false, true, true, false, true, 8)},
      {only(true, false, false, true, false, 8)},
  };
  DeterministicRandom random(11);
  for (auto const& c : cases) {
    for (int round = 0; round < 500; ++round) {
      auto password = gen::generate_password(c.options, random.source());
      ASSERT_TRUE(password.has_value());
      std::string_view text = password->as_str();
      ASSERT_EQ(text.size(), 8u);
      EXPECT_EQ(holds_any(text, LOWER), c.options.lower) << text;
      EXPECT_EQ(holds_any(text, UPPER), c.options.upper) << text;
      EXPECT_EQ(holds_any(text, DIGITS), c.options.digits) << text;
      EXPECT_EQ(holds_any(text, SYMBOLS), c.options.symbols) << text;
    }
  }
}

// Digits alone: the pool has 10 characters, so values from 4,294,967,290 up are drawn again
// and an accepted value v gives the digit v mod 10.
TEST(Generator, RejectsTheBiasedTopOfTheRange) {
  ScriptedRandom random{{0xFFFFFFFFu, 4294967290u, 4294967289u, 1, 4, 11, 5, 9, 2, 6}};
  auto password = gen::generate_password(only(false, false, true, false, false, 8), random.source());
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->as_str(), "91415926");
  EXPECT_EQ(random.next, random.values.size());
}

// Lower case and digits, pool "a..z0..9": a first candidate of letters only is thrown away
// whole and a new one drawn, not patched.
TEST(Generator, RedrawsTheWholeCandidateWhenAClassIsMissing) {
  ScriptedRandom random{{0, 1, 2, 3, 4, 5, 6, 7,            // "abcdefgh": no digit
                         7, 6, 5, 4, 3, 2, 1, 26 + 36 * 5}};  // "hgfedcb0"
  auto password = gen::generate_password(only(true, false, true, false, false, 8), random.source());
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->as_str(), "hgfedcb0");
}

TEST(Generator, FailingSourceGivesNoRandomness) {
  struct Case { int fail_on; gen::GeneratorOptions options; } const cases[] = {
      {1, only(true, true, true, true, false, 8)},     // the very first draw
      {5, only(true, true, true, true, false, 8)},     // in the middle of a candidate
      {1, only(false, false, false, false, false, 0)},  // the defaults change nothing
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.fail_on);
    FailingRandom random{c.fail_on};
    auto password = gen::generate_password(c.options, random.source());
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(), CoreError::NoRandomness);
  }
}

// Gives the same byte on every call and never reports a failure.
struct StuckRandom {
  uint8_t byte;
  int calls = 0;
  static bool fill(void* context, std::span<uint8_t> out) {
    auto* self = static_cast<StuckRandom*>(context);
    ++self->calls;
    std::memset(out.data(), self->byte, out.size());
    return true;
  }
  platform::RandomSource source() { return platform::RandomSource{&fill, this}; }
};

// A source stuck on one value must end the generator, not spin it forever.
TEST(Generator, StuckSourceEndsWithNoRandomness) {
  struct Case { char const* why; uint8_t byte; } const cases[] = {
      {"0xFFFFFFFF lies above every bound: each draw is rejected", 0xFF},
      {"one value gives one character, never two classes", 0x00},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    StuckRandom stuck{c.byte};
    auto password = gen::generate_password(only(true, false, true, false, false, 8), stuck.source());
    ASSERT_FALSE(password.has_value());
    EXPECT_EQ(password.error(), CoreError::NoRandomness);
  }
}

}  // namespace
}  // namespace kelvane::support
