#include "kelvane/core/health.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "kelvane/core/date.hpp"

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

// A difference in any one byte makes two digests unequal.
TEST(HealthDigest, SameDigestLooksAtEveryByte) {
  health::Digest const a = [] {
    health::Digest d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(0x11 * i);
    return d;
  }();
  EXPECT_TRUE(health::same_digest(a, a));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
      health::Digest b = a;
      b[i] ^= bit;
      EXPECT_FALSE(health::same_digest(a, b)) << "byte " << i << " bit " << int(bit);
    }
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


constexpr std::string_view STRONG = "aB3$xQ7!mZ2#kW9%";     // score 4
constexpr std::string_view SHARED = "Same-Pass-9x!Qz";      // score 4
constexpr std::string_view SCORE_3 = "aXbYcZdWeV";          // just strong enough
constexpr std::string_view SCORE_2 = "aXbYcZdWe";           // just too weak
constexpr std::string_view NOT_UTF8 = "\xFF" "a\xFE" "B\xFD" "3\xFC" "x\xF0" "Q\xE0" "z\xC0" "m\xA0!";  // score 4

struct Spec {
  item::ItemKind kind;
  std::string_view password;
  std::string_view website = {};
  bool code = false;
  std::string_view expires = {};
};

item::Item make_item(Spec const& spec) {
  item::Item item;
  item.kind = spec.kind;
  // Byte by byte, as a damaged record might hold it: not every password here is UTF-8.
  std::memcpy(item.password.bytes, spec.password.data(), spec.password.size());
  item.password.length = spec.password.size();
  item.website.set(spec.website);
  item.expires.set(spec.expires);
  if (spec.code) {
    item.otp.emplace();
    item.otp->secret_length = 10;
  }
  return item;
}

TEST(HealthReport, FlagsAndSummary) {
  using K = item::ItemKind;
  // 22:30 UTC on June 15, 2026: the day, not the hour, decides.
  int64_t const now = *date::from_civil(2026, 6, 15) + 22 * 3600 + 1800;
  struct Case { Spec item; health::HealthFlags flags; char const* why; } const cases[] = {
      //                                                       chk weak reuse nocode soon expired
      {{K::SignIn, STRONG, "https://a.example", true},         {1, 0, 0, 0, 0, 0}, "healthy"},
      {{K::SignIn, "hunter2"},                                 {1, 1, 0, 0, 0, 0}, "weak, no website"},
      {{K::SignIn, SCORE_3},                                   {1, 0, 0, 0, 0, 0}, "score 3 is not weak"},
      {{K::SignIn, SCORE_2},                                   {1, 1, 0, 0, 0, 0}, "score 2 is weak"},
      {{K::SignIn, SHARED, "https://b.example"},               {1, 0, 1, 1, 0, 0}, "reused, website without code"},
      {{K::SignIn, SHARED},                                    {1, 0, 1, 0, 0, 0}, "its partner, later in the list"},
      {{K::ApiKey, SHARED, "https://c.example"},               {0, 0, 0, 0, 0, 0}, "a key is not checked, nor reused"},
      {{K::SignIn, "", "https://d.example"},                   {0, 0, 0, 0, 0, 0}, "no password: not checked"},
      {{K::PrivateNote, "", {}, false, "06/15/2026"},          {0, 0, 0, 0, 1, 0}, "expires today"},
      {{K::ApiKey, "k", {}, false, "06/14/2026"},              {0, 0, 0, 0, 0, 1}, "expired yesterday"},
      {{K::SignIn, "Xq7!Lm2#Rt9$", {}, false, "06/29/2026"},   {1, 0, 0, 0, 1, 0}, "in 14 days"},
      {{K::PrivateNote, "", {}, false, "06/30/2026"},          {0, 0, 0, 0, 0, 0}, "in 15 days"},
      {{K::PrivateNote, "", {}, false, "13/45/2026"},          {0, 0, 0, 0, 0, 0}, "names no date"},
      {{K::SignIn, NOT_UTF8},                                  {1, 0, 1, 0, 0, 0}, "not UTF-8: its own bytes count"},
      {{K::SignIn, NOT_UTF8},                                  {1, 0, 1, 0, 0, 0}, "the same bytes again"},
      {{K::SignIn, "\xFF\xFE\xFD\xFC\x01\x03\x05\x09"},       {1, 1, 0, 0, 0, 0}, "other bytes, not UTF-8 either"},
  };
  std::vector<item::Item> items;
  for (auto const& c : cases) items.push_back(make_item(c.item));
  std::array<uint8_t, 32> key{};
  key.fill(0x42);
  std::vector<health::Digest> scratch(items.size());
  std::vector<health::HealthFlags> flags(items.size());

  health::HealthReport summary = health::report(items, key, scratch, flags, now);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].why);
    EXPECT_EQ(flags[i], cases[i].flags);
  }
  EXPECT_EQ(summary, (health::HealthReport{.checked = 10, .weak = 3, .reused = 4, .no_code = 1, .expiring = 3}));
  for (auto const& digest : scratch) EXPECT_EQ(digest, health::Digest{});
}

// Every member of a group of equal passwords is flagged, wherever it stands.
TEST(HealthReport, ReuseAmongMany) {
  std::vector<item::Item> items;
  for (int i = 0; i < 12; ++i) {
    item::Item item;
    item.password.set(i % 4 == 1 ? "Shared-Pass-1!" : "Unique-Pass-" + std::to_string(i) + "!");
    items.push_back(item);
  }
  std::array<uint8_t, 32> key{};
  std::vector<health::Digest> scratch(items.size());
  std::vector<health::HealthFlags> flags(items.size());
  health::HealthReport summary = health::report(items, key, scratch, flags, 0);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(flags[i].reused, i % 4 == 1) << i;
  EXPECT_EQ(summary.reused, 3u);
}

// The shortest of the three spans decides how many items are looked at.
TEST(HealthReport, ShortestSpanDecides) {
  std::vector<item::Item> items(3);
  for (auto& item : items) item.password.set("Same-Pass-9x!Qz");
  std::array<uint8_t, 32> key{};
  health::HealthFlags const untouched{1, 1, 1, 1, 1, 1};
  struct Case { std::size_t scratch; std::size_t flags; uint64_t checked; } const cases[] = {
      {3, 2, 2}, {2, 3, 2}, {1, 3, 1}, {0, 3, 0},
  };
  for (auto const& c : cases) {
    std::vector<health::Digest> scratch(c.scratch);
    std::vector<health::HealthFlags> flags(c.flags, untouched);
    health::HealthReport summary = health::report(items, key, scratch, flags, 0);
    EXPECT_EQ(summary.checked, c.checked);
    EXPECT_EQ(summary.reused, c.checked > 1 ? c.checked : 0);
    for (std::size_t i = c.checked; i < flags.size(); ++i) EXPECT_EQ(flags[i], untouched);
  }
}

// Every comparison unit finds exactly the digests that equal another, wherever the equal pair
// stands against the vector steps (first, last, both inside one step, across steps, in the
// tail), and a digest that differs in its last byte alone is not reused.
TEST(MarkReused, EveryUnitFindsTheEqualPairs) {
  struct Case {
    std::size_t count;
    std::vector<std::pair<std::size_t, std::size_t>> equal;  // pairs given the same digest
    char const* why;
  } const cases[] = {
      {0, {}, "no digests"},
      {1, {}, "one digest"},
      {2, {{0, 1}}, "the smallest pair"},
      {9, {{0, 8}}, "first and the last, past one step of eight"},
      {9, {{1, 2}}, "both inside the first step"},
      {20, {{3, 17}, {5, 6}}, "two pairs, one across steps"},
      {21, {{19, 20}}, "both in the tail"},
      {33, {{0, 32}, {0, 16}}, "three equal"},
      {40, {}, "all different"},
  };
  health::CompareUnit const units[] = {health::CompareUnit::Portable, health::CompareUnit::Avx2,
                                       health::CompareUnit::Avx512};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<health::Digest> digests(c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      // All digests share 31 bytes and differ only in the last, so a compare that misses a
      // byte finds false pairs.
      digests[i].fill(0xA5);
      digests[i][31] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> expected(c.count, 0);
    for (auto [a, b] : c.equal) {
      digests[b] = digests[a];
      expected[a] = expected[b] = 1;
    }
    for (auto unit : units) {
      if (!health::compare_unit_available(unit)) continue;
      SCOPED_TRACE(static_cast<int>(unit));
      std::vector<uint8_t> reused(c.count, 0);
      health::mark_reused(digests, reused, unit);
      EXPECT_EQ(reused, expected);
    }
  }
}

// A recheck after some items changed in place gives the flags, the summary and the kept
// digests a whole check of the changed list gives. The list is long enough that a few
// changed items take the recheck's own way, not the whole check.
TEST(HealthRecheck, EqualsTheWholeCheck) {
  using K = item::ItemKind;
  int64_t const today = *date::from_civil(2026, 6, 15);
  int64_t const later = today + 20 * 86400;  // the next check may come days later
  auto base = [] {
    std::vector<item::Item> items;
    for (int i = 0; i < 64; ++i) {
      std::string const own = "Own-Pass-" + std::to_string(i) + "!x";
      Spec spec{K::SignIn, own};
      if (i == 3 || i == 40) spec.password = "Pair-Pass-1!Qz";       // a pair
      if (i == 5 || i == 20 || i == 50) spec.password = "Triple-Pass-2!Qz";  // a group of three
      if (i == 7) spec.kind = K::ApiKey, spec.password = "Pair-Pass-1!Qz";  // not checked
      if (i == 9) spec.password = "";
      if (i == 11) spec.expires = "06/20/2026";
      if (i == 12) spec.expires = "07/01/2026";
      items.push_back(make_item(spec));
    }
    return items;
  };
  struct Change { std::size_t row; Spec to; };
  struct Case { std::vector<Change> changes; std::vector<std::size_t> named; char const* why; } const cases[] = {
      {{{1, {K::SignIn, "Fresh-Pass-1!Qz"}}}, {}, "a unique password for another"},
      {{{1, {K::SignIn, "Own-Pass-2!x"}}}, {}, "becomes equal to one other: both reused"},
      {{{3, {K::SignIn, "Fresh-Pass-1!Qz"}}}, {}, "leaves a pair: its partner is no longer reused"},
      {{{20, {K::SignIn, "Fresh-Pass-1!Qz"}}}, {}, "leaves a group of three: the two others stay reused"},
      {{{3, {K::SignIn, "Fresh-Pass-1!Qz"}}, {40, {K::SignIn, "Fresh-Pass-1!Qz"}}}, {}, "a pair moves together"},
      {{{3, {K::SignIn, "Fresh-Pass-1!Qz"}}, {1, {K::SignIn, "Pair-Pass-1!Qz"}}}, {}, "one leaves a pair, another joins it"},
      {{{40, {K::ApiKey, "Pair-Pass-1!Qz"}}}, {}, "a sign-in becomes a key: its partner is alone"},
      {{{7, {K::SignIn, "Pair-Pass-1!Qz"}}}, {}, "a key becomes a sign-in and joins a pair"},
      {{{5, {K::SignIn, ""}}}, {}, "a password emptied"},
      {{{9, {K::SignIn, "Triple-Pass-2!Qz"}}}, {}, "an empty password filled, joining a group"},
      {{{13, {K::SignIn, "hunter2", "https://a.example"}}}, {}, "weak and without a code"},
      {{{13, {K::PrivateNote, "", {}, false, "06/10/2026"}}}, {}, "an expiry set"},
      {{{0, {K::SignIn, "Own-Pass-0!x"}}}, {}, "nothing the check reads changed"},
      {{{3, {K::SignIn, "Fresh-Pass-1!Qz"}}}, {3, 3, 99}, "a position named twice, one past the end"},
      {{}, {}, "nothing changed, but a later day"},
      {{{0, {K::SignIn, "Pair-Pass-1!Qz"}}, {1, {K::SignIn, "Pair-Pass-1!Qz"}}, {2, {K::SignIn, "Pair-Pass-1!Qz"}},
        {3, {K::SignIn, "Other-1!Qz"}}, {4, {K::SignIn, "Other-1!Qz"}}},
       {},
       "so many changed that the whole check runs"},
  };
  std::array<uint8_t, 32> key{};
  key.fill(0x42);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<item::Item> items = base();
    health::KeptDigests kept;
    std::vector<health::HealthFlags> flags(items.size());
    (void)health::report(items, key, kept, flags, today);
    std::vector<std::size_t> changed = c.named;
    for (auto const& change : c.changes) {
      items[change.row] = make_item(change.to);
      if (c.named.empty()) changed.push_back(change.row);
    }

    health::HealthReport const summary = health::recheck(items, key, kept, flags, changed, later);

    health::KeptDigests whole_kept;
    std::vector<health::HealthFlags> whole(items.size());
    EXPECT_EQ(summary, health::report(items, key, whole_kept, whole, later));
    EXPECT_EQ(flags, whole);
    EXPECT_EQ(kept.digests, whole_kept.digests);
  }
}

// Kept digests or flags that do not match the items are not trusted: the whole check runs.
TEST(HealthRecheck, MismatchedStateRunsTheWholeCheck) {
  std::vector<item::Item> items(40);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].password.set(i < 2 ? "Same-Pass-9x!Qz" : "Pass-" + std::to_string(i) + "!Qz");
  std::array<uint8_t, 32> key{};
  health::KeptDigests whole_kept;
  std::vector<health::HealthFlags> whole(items.size());
  health::HealthReport const expected = health::report(items, key, whole_kept, whole, 0);
  for (std::size_t digests : {std::size_t{0}, items.size() - 1}) {
    health::KeptDigests kept;
    kept.digests.resize(digests);
    std::vector<health::HealthFlags> flags(items.size());  // all clear: as if nothing were reused
    EXPECT_EQ(health::recheck(items, key, kept, flags, std::vector<std::size_t>{5}, 0), expected);
    EXPECT_EQ(flags, whole);
  }
}

}  // namespace
}  // namespace kelvane::support
