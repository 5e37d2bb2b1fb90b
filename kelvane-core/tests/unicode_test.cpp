#include "kelvane/core/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "kelvane/support/core_status.hpp"

namespace kelvane::support {
namespace {

std::string as_string(std::span<uint8_t const> bytes) { return {reinterpret_cast<char const*>(bytes.data()), bytes.size()}; }

TEST(Unicode, WhiteSpaceIsExactlyTheListedCharacters) {
  std::vector<char32_t> const listed = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                        0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                        0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (unicode::is_white_space(c)) found.push_back(c);
  EXPECT_EQ(found, listed);
  // The invisible characters a setup key may carry are not white space themselves.
  for (char32_t c : {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x1C, 0x1F})
    EXPECT_FALSE(unicode::is_white_space(c)) << uint32_t(c);
  // The list stands in for ICU's property: it must agree with the ICU the system links.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(unicode::is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << uint32_t(c);
}

TEST(Unicode, Alphabetic) {
  struct Case {
    char32_t c;
    bool alphabetic;
  } const cases[] = {
      {U'a', true},       {U'Q', true},       {U'\u00E9', true},  {U'\u03A9', true},   // Ω
      {U'\u4E2D', true},  {U'\u0345', true},  {U'\u2160', true},                       // Roman numeral one
      {U'5', false},      {U'_', false},      {U'\u0301', false}, {U'\u0663', false},
      {U'\U0001F600', false}, {char32_t(0xDC00), false}, {char32_t(0x110000), false},
  };
  for (auto const& c : cases) EXPECT_EQ(unicode::is_alphabetic(c.c), c.alphabetic) << uint32_t(c.c);
}

// The monogram of an item takes the first letter or number of its title in any script.
TEST(Unicode, Numeric) {
  struct Case {
    char32_t c;
    bool numeric;
  } const cases[] = {
      {U'0', true},      {U'9', true},       {U'\u0663', true},  // Arabic-Indic three
      {U'\u2167', true}, {U'\u00BD', true},  // Roman numeral eight (Nl), one half (No)
      {U'a', false},     {U'_', false},      {U'\u00B2', true},  // superscript two (No)
      {char32_t(0xD800), false}, {char32_t(0x110000), false},
  };
  for (auto const& c : cases) EXPECT_EQ(unicode::is_numeric(c.c), c.numeric) << uint32_t(c.c);
}

// ASCII is answered without ICU's tables; it must give ICU's answers.
TEST(Unicode, AsciiAlphabeticAndNumericAgreeWithIcu) {
  for (char32_t c = 0; c < 0x80; ++c) {
    auto const type = u_charType(static_cast<UChar32>(c));
    bool const numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    EXPECT_EQ(unicode::is_alphabetic(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0)
        << uint32_t(c);
    EXPECT_EQ(unicode::is_numeric(c), numeric) << uint32_t(c);
  }
}

TEST(Unicode, LowerChar) {
  struct Case {
    char32_t c;
    std::vector<char32_t> lower;
  } const cases[] = {
      {U'A', {U'a'}},
      {U'a', {U'a'}},
      {U'1', {U'1'}},
      {U'\u00C9', {U'\u00E9'}},               // É
      {U'\u0130', {U'i', U'\u0307'}},         // İ: i and a combining dot above
      {U'I', {U'i'}},                         // root locale, not Turkish
      {U'\u03A3', {U'\u03C3'}},               // Σ on its own is not a final sigma
      {U'\u1E9E', {U'\u00DF'}},               // capital sharp s
      {U'\u2C6F', {U'\u0250'}},               // two bytes of UTF-8 from three
      {U'\U00010400', {U'\U00010428'}},       // Deseret, outside the BMP
      {char32_t(0xD800), {char32_t(0xD800)}}, // not a character: itself
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    auto got = unicode::lower_char(c.c);
    EXPECT_EQ(std::vector<char32_t>(got.chars, got.chars + got.count), c.lower);
  }
}

using WholeText = std::expected<std::size_t, CoreError> (*)(std::string_view, std::span<uint8_t>);

struct TextCase {
  std::string_view input;
  std::string_view output;
};

void expect_converts(WholeText operation, std::span<TextCase const> cases) {
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    std::array<uint8_t, 32> out;
    auto n = operation(c.input, out);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(as_string(std::span(out).first(*n)), c.output);
  }
}

TEST(Unicode, NormalizeNfc) {
  TextCase const cases[] = {
      {"", ""},
      {"password", "password"},
      {"e\xCC\x81", "\xC3\xA9"},                     // e + combining acute becomes é
      {"\xC3\xA9", "\xC3\xA9"},                      // already composed
      {"\xE2\x84\xAB", "\xC3\x85"},                  // Ångström sign becomes Å
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo compose to a syllable
      {"\xEF\xAC\xAC", "\xD7\xA9\xD6\xBC\xD7\x81"},  // U+FB2C is excluded from composition: three characters
      {"a\xCC\x87\xCC\xA3", "\xE1\xBA\xA1\xCC\x87"}, // dot below moves before dot above, then composes
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},              // the ligature fi is only a compatibility form
  };
  expect_converts(&unicode::normalize_nfc, cases);
}

TEST(Unicode, LowerText) {
  TextCase const cases[] = {
      {"", ""},
      {"GitHub", "github"},
      {"\xC3\x80" "B", "\xC3\xA0" "b"},                                  // ÀB
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
      {"\xC4\xB0", "i\xCC\x87"},                                         // İ grows from 2 to 3 bytes
      {"\xC3\x9F", "\xC3\x9F"},                                          // ß stays (upper-casing would grow it)
  };
  expect_converts(&unicode::lower_text, cases);
}

TEST(Unicode, WholeTextFailuresWipeTheOutput) {
  WholeText const nfc = &unicode::normalize_nfc;
  WholeText const operations[] = {nfc, &unicode::lower_text};
  std::string const too_long(unicode::MAX_TEXT + 1, 'a');
  struct Case {
    std::string_view input;
    std::size_t room;
    CoreError error;
  } const cases[] = {
      {"ab\xFF", 16, CoreError::BadInput},
      {"\xED\xA0\x80", 16, CoreError::BadInput},  // an encoded surrogate
      {"abcdef", 5, CoreError::NoSpace},
      {"\xC4\xB0\xC4\xB0", 5, CoreError::NoSpace},  // fits as input, not once lowered (NFC keeps it at 4)
      {too_long, 8192, CoreError::NoSpace},
  };
  for (auto op : operations) {
    for (auto const& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 16)));
      if (op == nfc && c.input == "\xC4\xB0\xC4\xB0") continue;
      std::vector<uint8_t> out(c.room, 0xEE);
      auto n = op(c.input, out);
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error(), c.error);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(Unicode, LongestTextWithWorstGrowth) {
  // 1365 times U+FB2C: 4095 bytes in, three characters each out.
  std::string input;
  for (int i = 0; i < 1365; ++i) input += "\xEF\xAC\xAC";
  std::vector<uint8_t> out(3 * unicode::MAX_TEXT);
  auto n = unicode::normalize_nfc(input, out);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1365u * 6);

  std::string capitals;
  for (int i = 0; i < 2048; ++i) capitals += "\xC4\xB0";  // İ: every UTF-16 unit becomes two
  auto m = unicode::lower_text(capitals, out);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, 2048u * 3);
}

TEST(Unicode, IntoFixedText) {
  FixedText<8> text("stale!!");
  EXPECT_TRUE(unicode::normalize_nfc("e\xCC\x81t\xC3\xA9", text));
  EXPECT_EQ(text.as_str(), "\xC3\xA9t\xC3\xA9");
  for (std::size_t i = text.size(); i < 8; ++i) EXPECT_EQ(text.bytes[i], 0);

  EXPECT_TRUE(unicode::lower_text("ABC", text));
  EXPECT_EQ(text.as_str(), "abc");
  for (std::size_t i = text.size(); i < 8; ++i) EXPECT_EQ(text.bytes[i], 0);

  // In place: the text is read whole before it is overwritten.
  FixedText<16> title("\xC3\x80 PROPOS");
  EXPECT_TRUE(unicode::lower_text(title.as_str(), title));
  EXPECT_EQ(title.as_str(), "\xC3\xA0 propos");

  EXPECT_EQ(failure_of(unicode::lower_text("ABCDEFGHI", text)), CoreError::NoSpace);
  EXPECT_TRUE(text.empty());
  for (uint8_t b : text.bytes) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace kelvane::support
