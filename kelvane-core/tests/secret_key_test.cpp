#include "kelvane/core/secret_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include <sodium.h>

#include "kelvane/core/labels.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Bytes 00 01 .. 0f: its text holds both 0 and 1, so the look-alike rows below change it.
std::array<uint8_t, 16> counting_key() {
  std::array<uint8_t, 16> key;
  for (uint8_t i = 0; i < 16; ++i) key[i] = i;
  return key;
}

std::string text_of(std::span<uint8_t const, 16> key) {
  return std::string(crypto::format_secret_key(key).as_str());
}

// The check characters computed here from the definition, independently of the formatter.
std::string check_chars(std::span<uint8_t const, 16> key) {
  uint8_t digest[32];
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, labels::SECRET_KEY_CHECK.data(), labels::SECRET_KEY_CHECK.size());
  crypto_hash_sha256_update(&state, key.data(), key.size());
  crypto_hash_sha256_final(&state, digest);
  return {ALPHABET[digest[0] >> 3], ALPHABET[(digest[0] & 7) << 2 | digest[1] >> 6]};
}

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

std::string without(std::string text, char drop) { return std::erase(text, drop), text; }

TEST(SecretKey, FormatOfZerosIsGroupedWithCheckCharacters) {
  std::array<uint8_t, 16> const zeros{};
  std::string const text = text_of(zeros);
  EXPECT_EQ(text, "C1-00000-00000-00000-00000-000000-" + check_chars(zeros));
  EXPECT_EQ(text.size(), 36u);
  auto parsed = crypto::parse_secret_key(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(to_hex(parsed->span()), to_hex(zeros));
}

TEST(SecretKey, FormatIsUpperCaseBase32InGroups) {
  auto const key = counting_key();
  std::string const text = text_of(key);
  // 00 01 .. 0f as Crockford base32 is 000G40R40M30E209185GR38E1W.
  EXPECT_EQ(text, "C1-000G4-0R40M-30E20-9185G-R38E1W-" + check_chars(key));
}

TEST(SecretKey, FormatAndParseRoundTrip) {
  DeterministicRandom random(3);
  for (int i = 0; i < 64; ++i) {
    auto key = crypto::new_secret_key(random.source());
    ASSERT_TRUE(key.has_value());
    std::string const text = text_of(key->span());
    auto lenient = crypto::parse_secret_key(text);
    auto strict = crypto::parse_secret_key_strict(text);
    ASSERT_TRUE(lenient.has_value()) << text;
    ASSERT_TRUE(strict.has_value()) << text;
    EXPECT_EQ(to_hex(lenient->span()), to_hex(key->span()));
    EXPECT_EQ(to_hex(strict->span()), to_hex(key->span()));
  }
}

TEST(SecretKey, ParseAcceptsHowPeopleTypeIt) {
  auto const key = counting_key();
  std::string const text = text_of(key);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mixed = text;
  for (std::size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
  std::string ci = text;
  ci[1] = 'I';
  std::string cl = lower;
  cl[1] = 'l';

  struct Case {
    char const* why;
    std::string typed;
  } const cases[] = {
      {"as written", text},
      {"lower case", lower},
      {"mixed case", mixed},
      {"spaces instead of dashes", replace_all(text, '-', ' ')},
      {"tabs instead of dashes", replace_all(text, '-', '\t')},
      {"no separators", without(text, '-')},
      {"separators anywhere", " C-1" + text.substr(2) + "- \t"},
      {"O for every 0", replace_all(text, '0', 'O')},
      {"I for every 1", replace_all(text, '1', 'I')},
      {"l for every 1", replace_all(lower, '1', 'l')},
      {"CI", ci},
      {"cl", cl},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = crypto::parse_secret_key(c.typed);
    ASSERT_TRUE(parsed.has_value()) << c.typed;
    EXPECT_EQ(to_hex(parsed->span()), to_hex(key));
  }
}

TEST(SecretKey, ParseRefusesWhatIsNotOne) {
  std::array<uint8_t, 16> key;
  for (uint8_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xF0 + i);
  std::string const text = text_of(key);  // C1-Y3RZ5-WZMYQ-VFFY7-SZBXZ-SZFYZW-N6
  auto with = [&](std::size_t at, char c) {
    std::string t = text;
    t[at] = c;
    return t;
  };
  // The check characters' values, to build a text whose second check value differs by one.
  std::size_t const second_check = ALPHABET.find(text[35]);
  char const other_check = ALPHABET[(second_check + 1) % 32];
  // The 26th data character (index 32) is W = 28; X = 29 leaves non-zero spare bits.
  ASSERT_EQ(text[32], 'W');
  ASSERT_NE(text[34], text[35]);

  struct Case {
    char const* why;
    std::string typed;
  } const cases[] = {
      {"empty", ""},
      {"a line break", text.substr(0, 9) + "\n" + text.substr(9)},
      {"a U", with(4, 'U')},
      {"a dot", with(4, '.')},
      {"a non-ASCII byte", with(4, '\xC3')},
      {"29 significant characters", text.substr(0, 35)},
      {"31 significant characters", text + "0"},
      {"first character not C", with(0, 'D')},
      {"version 2", with(1, '2')},
      {"version 0 (O)", with(1, 'O')},
      {"26th data character not a multiple of 4", with(32, 'X')},
      {"second check character off by one", with(35, other_check)},
      {"check characters swapped", text.substr(0, 34) + text[35] + text[34]},
      {"one data character changed", with(3, '1')},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = crypto::parse_secret_key(c.typed);
    ASSERT_FALSE(parsed.has_value()) << c.typed;
    EXPECT_EQ(parsed.error(), CoreError::SecretKeyNotValid);
  }
}

TEST(SecretKey, StrictParseAcceptsOnlyTheWrittenForm) {
  auto const key = counting_key();
  std::string const text = text_of(key);
  ASSERT_TRUE(crypto::parse_secret_key_strict(text).has_value());
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each of these is the same key to the lenient reader.
  std::string const refused[] = {
      lower,
      replace_all(text, '0', 'O'),
      replace_all(text, '-', ' '),
      without(text, '-'),
      " " + text,
      text + " ",
  };
  for (auto const& typed : refused) {
    SCOPED_TRACE(typed);
    EXPECT_TRUE(crypto::parse_secret_key(typed).has_value());
    auto parsed = crypto::parse_secret_key_strict(typed);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), CoreError::SecretKeyNotValid);
  }
}

TEST(SecretKey, NewKeyComesFromTheRandomSource) {
  DeterministicRandom random(5), replay(5);
  auto key = crypto::new_secret_key(random.source());
  ASSERT_TRUE(key.has_value());
  std::array<uint8_t, 16> drawn{};
  ASSERT_TRUE(platform::random_fill(replay.source(), drawn));
  EXPECT_EQ(to_hex(key->span()), to_hex(drawn));

  FailingRandom failing{1};
  auto none = crypto::new_secret_key(failing.source());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), CoreError::NoRandomness);
}

}  // namespace
}  // namespace kelvane::support
