#include "kelvane/core/health.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "kelvane/support/hex.hpp"

namespace kelvane::support {
namespace {

TEST(PasswordStrength, Scores) {
  struct Case { std::string_view password; uint8_t score; char const* why; } const cases[] = {
      {"", 0, "empty"},
      {"abcdefgh", 0, "a rising run: B 38, L 8 + 7 x 2 = 22, S 836"},
      {"hgfedcba", 0, "a falling run counts the same"},
      {"qmwzpxkcvbnr", 2, "12 lower, no neighbours: B 38, L 96, S 3648"},
      {"aB3$xQ7!mZ2#kW9%", 4, "16 of all four classes: B 52, L 128, S 6656"},
      {"1357924680", 1, "digits only: B 27, L 80, S 2160"},
      {"aXbYc", 1, "lower and upper: B 48, L 40, S 1920"},
      {"aXbYcZ", 2, "S 2304 is the first score 2"},
      {"aXbYcZdWe", 2, "S 3456"},
      {"aXbYcZdWeV", 3, "S 3840 is the first score 3"},
      {"\xC3\xA9\xC3\xA0\xC3\xBC", 1, "each byte of a non-ASCII character is other: B 41, L 48, S 1968"},
      {"xpassword12", 0, "11 bytes around password (8..12)"},
      {"PassWord1234", 0, "the list is compared case-folded, 12 bytes is the last"},
      {"xxpassword1234", 2, "14 bytes: beyond the word's window, scored normally"},
      {"123456", 0, "a list word alone"},
      {"Zq9!123456", 0, "10 bytes around 123456 (6..10)"},
      {"Zq9!x123456", 2, "11 bytes: outside the window of 123456"},
      {"sunshinE7", 0, "the last word of the list"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(health::password_strength(c.password), c.score) << c.password;
  }
}

TEST(HealthDigest, IsHmacSha256UnderTheHealthKey) {
  struct Case { std::string_view password; std::string_view digest; } const cases[] = {
      // openssl dgst -sha256 -mac HMAC -macopt hexkey:000102...1f
      {"correct horse", "e864df1a8a6cf2551c64c7a3484bfe6e157345fa1856b162659a6c7f2b6f090e"},
      {"", "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb"},
  };
  std::array<uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  for (auto const& c : cases) {
    std::array<uint8_t, 32> digest{};
    health::health_digest(key, c.password, digest);
    EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()), from_hex(c.digest)) << c.password;
  }
}

}  // namespace
}  // namespace kelvane::support
