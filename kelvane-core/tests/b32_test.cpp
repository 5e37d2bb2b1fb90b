#include "kelvane/core/b32.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/support/core_status.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

using Id = std::array<uint8_t, 16>;

Id id_from_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  Id id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

TEST(Base32, EncodeIdVectors) {
  struct Case {
    std::string_view hex, text;
  } const cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000"},
      {"ffffffffffffffffffffffffffffffff", "zzzzzzzzzzzzzzzzzzzzzzzzzw"},  // last: 3 bits then two zeros
      {"000102030405060708090a0b0c0d0e0f", "000g40r40m30e209185gr38e1w"},
      {"0123456789abcdeffedcba9876543210", "04hmasw9nf6yzzpwqac7cn1j20"},
      {"f8000000000000000000000000000000", "z0000000000000000000000000"},  // top five bits of byte 0
      {"00000000000000000000000000000007", "0000000000000000000000000w"},  // low three bits of byte 15
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.hex);
    Id id = id_from_hex(c.hex);
    EXPECT_EQ(b32::id_view(b32::encode_id(id)), c.text);
    Id back{};
    EXPECT_TRUE(b32::decode_id(c.text, back));
    EXPECT_EQ(back, id);
  }
}

TEST(Base32, DecodeIdReadsLookAlikesAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    bool ok;
  } const cases[] = {
      {"00000000000000000000000000", true},
      {"O0000000000000000000000000", true},    // O reads as 0
      {"o0000000000000000000000000", true},
      {"I0000000000000000000000000", true},    // I and L read as 1
      {"i0000000000000000000000000", true},
      {"L0000000000000000000000000", true},
      {"l0000000000000000000000000", true},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZW", true},    // upper case
      {"U0000000000000000000000000", false},   // U is not in the alphabet
      {"u0000000000000000000000000", false},
      {"0000000000000000000000000", false},    // 25 characters
      {"000000000000000000000000000", false},  // 27 characters
      {"", false},
      {"0000000000000-000000000000", false},   // a dash
      {"0000000000000 000000000000", false},   // a space
      {"000000000000000000000000\xC3\xA9", false},  // a non-ASCII character (2 bytes = 26)
      {"0000000000000000000000000!", false},
      {"00000000000000000000000001", false},   // the last character's two low bits must be zero
      {"0000000000000000000000000z", false},
      {"00000000000000000000000004", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    Id id{};
    EXPECT_EQ(b32::decode_id(c.text, id).has_value(), c.ok);
  }
  Id one{}, from_i{};
  ASSERT_TRUE(b32::decode_id("10000000000000000000000000", one));
  ASSERT_TRUE(b32::decode_id("I0000000000000000000000000", from_i));
  EXPECT_EQ(one, from_i);
}

TEST(Base32, DecodeIdLastCharacterNeedsTwoZeroBits) {
  constexpr std::string_view alphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  for (std::size_t v = 0; v < 32; ++v) {
    std::string text(25, '0');
    text += alphabet[v];
    Id id{};
    EXPECT_EQ(b32::decode_id(text, id).has_value(), v % 4 == 0) << text;
  }
}

TEST(Base32, DecodeIdOtherOutputSizes) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::optional<CoreError> error;  // none: decodes
    std::string_view hex;
  } const cases[] = {
      {"", 0, std::nullopt, ""},
      {"zw", 1, std::nullopt, "ff"},      // 2 characters, 2 bits left over
      {"zz", 1, CoreError::Damaged, ""},
      {"z", 1, CoreError::Damaged, ""},
      {"zzzzzzzz", 5, std::nullopt, "ffffffffff"},  // 40 bits exactly, nothing left over
      {"zzzzzzz", 5, CoreError::Damaged, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out(c.n);
    EXPECT_EQ(failure_of(b32::decode_id(c.text, out)), c.error);
    if (!c.error) {
      EXPECT_EQ(to_hex(out), c.hex);
    }
  }
}

TEST(Base32, FailedDecodeLeavesNoPartialBytes) {
  Id id;
  id.fill(0xEE);
  EXPECT_EQ(failure_of(b32::decode_id("zzzzzzzzzzzzzzzzzzzzzzzzzU", id)), CoreError::Damaged);
  EXPECT_EQ(id, Id{});
  std::array<uint8_t, 4> setup;
  setup.fill(0xEE);
  EXPECT_EQ(b32::decode_rfc4648("MZXW6YTB!", setup).error(), CoreError::NoSpace);
  EXPECT_EQ(setup, (std::array<uint8_t, 4>{}));
}

TEST(Base32, RandomIdsRoundTripAndAreCanonical) {
  DeterministicRandom rng(5);
  for (int i = 0; i < 5000; ++i) {
    Id id;
    DeterministicRandom::fill(&rng, id);
    auto text = b32::encode_id(id);
    for (char c : text) ASSERT_NE(std::string_view("0123456789abcdefghjkmnpqrstvwxyz").find(c), std::string_view::npos);
    Id back{};
    ASSERT_TRUE(b32::decode_id(b32::id_view(text), back));
    ASSERT_EQ(back, id);
  }
}

TEST(Base32, CanonicalCheckByReEncoding) {
  // Callers that need the canonical text compare the encoding of the result with the input.
  struct Case {
    std::string_view text;
    bool canonical;
  } const cases[] = {
      {"04hmasw9nf6yzzpwqac7cn1j20", true},
      {"04HMASW9NF6YZZPWQAC7CN1J20", false},
      {"o4hmasw9nf6yzzpwqac7cn1j20", false},
      {"04hmasw9nf6yzzpwqac7cnlj20", false},
  };
  for (auto const& c : cases) {
    Id id{};
    ASSERT_TRUE(b32::decode_id(c.text, id)) << c.text;
    EXPECT_EQ(b32::id_view(b32::encode_id(id)) == c.text, c.canonical) << c.text;
  }
}

struct SetupCase {
  std::string_view text;
  std::string_view hex;  // the bytes, when it decodes
  std::optional<CoreError> error;  // when it does not
};

void check_setup_keys(std::span<SetupCase const> cases, std::size_t capacity = 64) {
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::vector<uint8_t> out(capacity);
    auto n = b32::decode_rfc4648(c.text, out);
    if (c.error) {
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error(), *c.error);
    } else {
      ASSERT_TRUE(n.has_value()) << int(n.error());
      out.resize(*n);
      EXPECT_EQ(to_hex(out), c.hex);
    }
  }
}

TEST(Base32, Rfc4648Section10Vectors) {
  SetupCase const cases[] = {
      {"", "", CoreError::BadInput},  // BASE32("") is empty, which a setup key may not be
      {"MY======", "66", std::nullopt},
      {"MZXQ====", "666f", std::nullopt},
      {"MZXW6===", "666f6f", std::nullopt},
      {"MZXW6YQ=", "666f6f62", std::nullopt},
      {"MZXW6YTB", "666f6f6261", std::nullopt},
      {"MZXW6YTBOI======", "666f6f626172", std::nullopt},
  };
  check_setup_keys(cases);
}

TEST(Base32, SetupKeysForgiveWhatPeoplePaste) {
  // "12345678901234567890", the RFC 6238 secret.
  constexpr std::string_view secret = "3132333435363738393031323334353637383930";
  SetupCase const cases[] = {
      {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", secret, std::nullopt},
      {"gezd gnbv gy3t qojq gezd gnbv gy3t qojq", secret, std::nullopt},
      {"GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ", secret, std::nullopt},
      {"\tGEZDGNBVGY3TQOJQ\r\nGEZDGNBVGY3TQOJQ\v\f", secret, std::nullopt},
      {"GEZD\xE2\x80\x8BGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", secret, std::nullopt},           // zero-width space
      {"GEZD\xC2\xA0GNBV\xE3\x80\x80GY3TQOJQGEZDGNBVGY3TQOJQ", secret, std::nullopt},   // U+00A0, U+3000
      {"\xEF\xBB\xBFGEZDGNBV\xE2\x81\xA0GY3TQOJQ\xE2\x80\x8C\xE2\x80\x8DGEZDGNBVGY3TQOJQ", secret, std::nullopt},
      {"GEZD\xC2\x85GNBV\xE1\x9A\x80GY3T\xE2\x80\xA8QOJQ\xE2\x80\xAF\xE2\x81\x9FGEZDGNBVGY3TQOJQ", secret, std::nullopt},
      {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====", secret, std::nullopt},  // padding beyond what the length needs
      {"MY== ", "66", std::nullopt},            // skipped characters may follow padding
      {"MY=A", "", CoreError::BadInput},         // a letter after '='
      {"M", "", CoreError::BadInput},            // not one whole byte
      {"MZ", "66", std::nullopt},               // leftover bits dropped whatever they hold
      {"====", "", CoreError::BadInput},
      {"  - ", "", CoreError::BadInput},
      {"MY1A", "", CoreError::BadInput},         // 0, 1, 8 and 9 are not RFC 4648 base32
      {"MY0A", "", CoreError::BadInput},
      {"MY8A", "", CoreError::BadInput},
      {"MY\x1C" "A", "", CoreError::BadInput},   // other ASCII controls are not skipped
      {"MY_A", "", CoreError::BadInput},
      {"MY\xC3\x89", "", CoreError::BadInput},   // É is not a letter of the alphabet
      {"MY\xFF", "", CoreError::BadInput},       // not UTF-8
      {"MY\xE2\x80\x8E", "", CoreError::BadInput},  // U+200E is invisible but not in the list
  };
  check_setup_keys(cases);
}

TEST(Base32, SetupKeyLongerThanBufferIsNoSpace) {
  SetupCase const exact[] = {{"MZXW6YTB", "666f6f6261", std::nullopt}};
  check_setup_keys(exact, 5);
  SetupCase const over[] = {
      {"MZXW6YTB", "", CoreError::NoSpace},
      {"MZXW6YTB!", "", CoreError::NoSpace},  // the full buffer is found before the bad character
      {"MZXW6!TB", "", CoreError::BadInput},
  };
  check_setup_keys(over, 4);
}

TEST(Base32, CharClass) {
  struct Case {
    char32_t c;
    b32::CharKind kind;
    uint8_t digit;
  } const cases[] = {
      {U'a', b32::CharKind::Letter, 0},
      {U'Z', b32::CharKind::Letter, 0},
      {U'\u00E9', b32::CharKind::Letter, 0},   // é
      {U'\u4E2D', b32::CharKind::Letter, 0},   // a CJK ideograph is Alphabetic
      {U'\u0345', b32::CharKind::Letter, 0},   // a combining mark with the Alphabetic property
      {U'0', b32::CharKind::Digit, 0},
      {U'7', b32::CharKind::Digit, 7},
      {U'9', b32::CharKind::Digit, 9},
      {U'\u0663', b32::CharKind::Other, 0},    // Arabic-Indic three
      {U'\uFF17', b32::CharKind::Other, 0},    // full-width seven
      {U'!', b32::CharKind::Other, 0},
      {U' ', b32::CharKind::Other, 0},
      {U'\u0301', b32::CharKind::Other, 0},    // a combining accent is not Alphabetic
      {U'\U0001F600', b32::CharKind::Other, 0},
      {char32_t(0xD800), b32::CharKind::Other, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    auto got = b32::char_class(c.c);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.digit, c.digit);
  }
}

}  // namespace
}  // namespace kelvane::support
