// Text measuring and drawing on small hand-built tables whose metrics are known exactly.
#include <gtest/gtest.h>

#include <vector>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/support/mini_font.hpp"

namespace kelvane::support {
namespace {

using raster::Canvas;
using raster::FontTable;

constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t RED = 0xFF0000;
constexpr uint32_t BLUE = 0x0000FF;
constexpr char32_t ELLIPSIS = 0x2026;

// Style 1 (regular 14) glyphs, in device pixels at whatever scale the face claims. Every glyph
// with ink is a solid block one pixel below the pen's left edge and ending on the baseline row,
// so a glyph's pixels say where its pen stood.
std::vector<MiniGlyph> style1_glyphs() {
  return {
      {U' ', 4 * 64},
      {U'?', 5 * 64, 1, 1, 0, 0},
      {U'a', 6 * 64 + 32, 2, 3, 1, -2},  // 6.5 pixels: pens land on floors of the running sum
      {U'b', 7 * 64, 3, 3, 1, -2},
      {ELLIPSIS, 9 * 64, 7, 1, 1, 0},
      {U'i', 1},  // 1/64 pixel
  };
}

// The scale-4 and scale-5 faces of style 1, and style 6 (bold 28) at scale 4 with the metrics
// of the worked example: ascent 27, descent -7, line box 36.
std::vector<uint8_t> const& table_bytes() {
  static std::vector<uint8_t> const bytes = build_font_table({
      {raster::FamilyRegular, 14, 4, 14, -3, style1_glyphs()},
      {raster::FamilyRegular, 14, 5, 15, -6, style1_glyphs()},
      {raster::FamilyBold, 28, 4, 27, -7, {{U'x', 10 * 64, 1, 1, 0, 0}}},
      {raster::FamilyRegular, 12, 4, 15, -6, {{U'x', 10 * 64, 1, 1, 0, 0}}},  // style 0
  });
  return bytes;
}

// The same style-1 face without '?', so unknown characters count nothing.
std::vector<uint8_t> const& no_fallback_bytes() {
  static std::vector<uint8_t> const bytes = [] {
    std::vector<MiniGlyph> glyphs;
    for (auto const& g : style1_glyphs())
      if (g.code_point != U'?') glyphs.push_back(g);
    return build_font_table({{raster::FamilyRegular, 14, 4, 14, -3, glyphs}});
  }();
  return bytes;
}

struct Surface {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  Canvas canvas;

  Surface(int32_t w, int32_t h, int32_t scale, std::vector<uint8_t> const& font = table_bytes())
      : width(w), height(h), pixels(static_cast<std::size_t>(w * h), BLACK),
        canvas(Canvas::make(pixels, w, h, scale, FontTable::open(font).value()).value()) {}
  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  // The columns of a row that hold colour c.
  std::vector<int32_t> columns(int32_t y, uint32_t c) const {
    std::vector<int32_t> out;
    for (int32_t x = 0; x < width; ++x)
      if (at(x, y) == c) out.push_back(x);
    return out;
  }
};

TEST(Text, BaselineCentresTheFontBoxInTheLineBox) {
  struct Case {
    uint8_t style;
    int32_t scale;
    int32_t y;
    int32_t baseline;
  } const cases[] = {
      {6, 4, 10, 38},  // 10 + 27 + (-7 - 27 + 36) / 2
      {1, 4, 0, 15},   // 14 + (-3 - 14 + 20) / 2 = 14 + 1
      {1, 5, 4, 22},   // dev(4) = 5; 5 + 15 + (-6 - 15 + 25) / 2
      {0, 4, 3, 16},   // 3 + 15 + (-6 - 15 + 16) / 2: -5 / 2 rounds towards zero, to -2
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << int{c.style} << " scale " << c.scale);
    Surface s(64, 64, c.scale);
    EXPECT_GT(s.canvas.text(0, c.y, c.style, WHITE, c.style == 1 ? "?" : "x"), 0);
    // The 1x1 glyph sits on the baseline row at the pen.
    for (int32_t y = 0; y < 64; ++y) EXPECT_EQ(s.at(0, y), y == c.baseline ? WHITE : BLACK) << y;
  }
}

TEST(Text, PensAdvanceInSixtyFourthsAndLandOnWholePixels) {
  Surface s(64, 32, 4);
  EXPECT_EQ(s.canvas.text(2, 0, 1, WHITE, "aaaa"), 26);  // 4 x 6.5
  // Pens at 2 + floor(0, 6.5, 13, 19.5) = 2, 8, 15, 21; ink one pixel right of each, 2 wide.
  EXPECT_EQ(s.columns(15, WHITE), (std::vector<int32_t>{3, 4, 9, 10, 16, 17, 22, 23}));
}

TEST(Text, TabLineBreaksAndUnknownCharactersMapLikeSpaceAndQuestionMark) {
  struct Case {
    char const* text;
    char const* same_as;
  } const cases[] = {
      {"a\tb", "a b"},
      {"a\nb\rb", "a b b"},
      {"a\xC2\xAD" "b", "a?b"},           // soft hyphen is not in the set
      {"a\xF0\x9F\x98\x80", "a?"},        // nor is anything past the sets
      {"a\xFF" "b", "a?b"},               // a stray byte is one unknown character
      {"\xE2\x80", "??"},                 // a cut-off sequence: each byte on its own
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.same_as);
    Surface got(64, 24, 4), want(64, 24, 4);
    int32_t const w = got.canvas.text(0, 0, 1, WHITE, c.text);
    EXPECT_EQ(w, want.canvas.text(0, 0, 1, WHITE, c.same_as));
    EXPECT_EQ(got.canvas.text_width(1, c.text), w);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

TEST(Text, WithoutQuestionMarkUnknownCharactersCountNothing) {
  Surface s(64, 24, 4, no_fallback_bytes());
  EXPECT_EQ(s.canvas.text_width(1, "a\xC2\xAD" "b"), s.canvas.text_width(1, "ab"));
  Surface plain(64, 24, 4, no_fallback_bytes());
  s.canvas.text(0, 0, 1, WHITE, "a\xC2\xAD" "b");
  plain.canvas.text(0, 0, 1, WHITE, "ab");
  EXPECT_EQ(s.pixels, plain.pixels);
}

TEST(Text, CutWithEllipsis) {
  struct Case {
    char const* text;
    int32_t max_width;
    int32_t width;
    bool ellipsis;
  } const cases[] = {
      {"bb", 14, 14, false},   // fits exactly: drawn whole
      {"bb", 13, 9, true},     // one pixel short, and b (7) + ellipsis (9) exceed 13
      {"bbb", 16, 16, true},   // b + ellipsis fill the width exactly
      {"bbbb", 20, 16, true},  // 9 + 7 + 7 > 20 stops at the second b
      {"bbbb", 25, 23, true},  // 9 + 14 = 23 fits, the third b would not
      {"bbbb", 10, 9, true},   // the first b and the ellipsis already exceed: ellipsis alone
      {"bbbb", 0, 9, true},    // a zero width still shows the ellipsis
      {"", 0, 0, false},
      {"", -5, 0, false},      // nothing was cut, so no ellipsis either
      {"b", -5, 9, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " in " << c.max_width);
    Surface s(64, 24, 4);
    EXPECT_EQ(s.canvas.text_clipped(0, 0, 1, WHITE, c.text, c.max_width), c.width);
    EXPECT_EQ(s.canvas.text_run_width(1, c.text, c.max_width), c.width);  // measured alone
    // The ellipsis is the only glyph with ink on the baseline row but not the row above it.
    int32_t const baseline = 15;
    bool const has_ellipsis = s.columns(baseline, WHITE).size() > s.columns(baseline - 1, WHITE).size();
    EXPECT_EQ(has_ellipsis, c.ellipsis);
  }
}

TEST(Text, EmptyTextDrawsNothing) {
  Surface s(32, 24, 4);
  EXPECT_EQ(s.canvas.text(0, 0, 1, WHITE, ""), 0);
  EXPECT_EQ(s.canvas.text_width(1, ""), 0);
  EXPECT_EQ(s.columns(15, WHITE).size(), 0u);
}

// Letters red, everything else blue, like the reveal colouring of secrets.
uint32_t letters_red(raster::CharColour const&, char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ? RED : BLUE;
}

TEST(Text, EllipsisTakesTheColourOfALetter) {
  Surface s(64, 24, 4);
  raster::CharColour const colour{letters_red, nullptr, 0};
  EXPECT_EQ(s.canvas.draw_text_run(0, 0, 1, "??????", 15, colour), 14);  // ?, then the ellipsis
  EXPECT_EQ(s.columns(15, BLUE), (std::vector<int32_t>{0}));
  EXPECT_EQ(s.columns(15, RED), (std::vector<int32_t>{6, 7, 8, 9, 10, 11, 12}));
}

TEST(Text, WidthsRoundUpTwice) {
  struct Case {
    int32_t scale;
    char const* text;
    int32_t width;
  } const cases[] = {
      {5, "i", 1},        // 1/64 pixel: one device pixel, then one logical unit
      {5, "b", 6},        // 7 device pixels at 5/4 is 5.6 units
      {5, "bbbbb", 28},   // 35 pixels is exactly 28 units
      {4, "a", 7},        // 6.5 pixels
      {4, "aa", 13},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.scale);
    Surface s(16, 16, c.scale);
    EXPECT_EQ(s.canvas.text_width(1, c.text), c.width);
  }
}

TEST(Text, NoFaceDrawsNothingAndMeasuresZero) {
  Surface s(32, 32, 8);  // the mini table has no scale-8 faces
  EXPECT_EQ(s.canvas.text(0, 0, 1, WHITE, "ab"), 0);
  EXPECT_EQ(s.canvas.text_width(1, "ab"), 0);
  Surface t(32, 32, 4);
  EXPECT_EQ(t.canvas.text(0, 0, 10, WHITE, "ab"), 0);  // no style 10
  EXPECT_EQ(t.canvas.text_width(9, "ab"), 0);          // style 9 is not in this table
  for (uint32_t p : s.pixels) ASSERT_EQ(p, BLACK);
  for (uint32_t p : t.pixels) ASSERT_EQ(p, BLACK);
}

TEST(Text, ScaleSevenHasNoFace) {
  auto const table = FontTable::open(table_bytes()).value();
  EXPECT_FALSE(raster::face_for_style(table, 1, 7).has_value());
  EXPECT_FALSE(raster::face_for_style(raster::builtin_font_table(), 1, 7).has_value());
  std::vector<uint32_t> pixels(16);
  EXPECT_FALSE(Canvas::make(pixels, 4, 4, 7).has_value());  // and no canvas is made at 7
}

TEST(Text, GlyphPixelsOutsideTheClipAreSkipped) {
  Surface s(64, 24, 4);
  s.canvas.push_clip({9, 0, 6, 24});
  int32_t const w = s.canvas.text(2, 0, 1, WHITE, "aaaa");
  EXPECT_EQ(w, 26);  // the width is the text's, not the visible part's
  EXPECT_EQ(s.columns(15, WHITE), (std::vector<int32_t>{9, 10}));
}

TEST(Text, DrawGlyphReturnsTheAdvanceEvenWhenInvisible) {
  Surface s(16, 16, 4);
  auto const face = raster::face_for_style(s.canvas.font(), 1, 4).value();
  EXPECT_EQ(s.canvas.draw_glyph(face, -100, 0, 8, U'b', WHITE), 7 * 64);
  EXPECT_EQ(s.canvas.draw_glyph(face, 0, 0, 8, U' ', WHITE), 4 * 64);
  EXPECT_EQ(s.canvas.draw_glyph(face, 0, 0, 8, 0xAD, WHITE), 5 * 64);  // drawn as '?'
  Surface bare(16, 16, 4, no_fallback_bytes());
  auto const bare_face = raster::face_for_style(bare.canvas.font(), 1, 4).value();
  EXPECT_EQ(bare.canvas.draw_glyph(bare_face, 0, 0, 8, 0xAD, WHITE), 0);
}

TEST(Text, FixedTextDrawsLikeItsBytes) {
  Surface a(64, 24, 4), b(64, 24, 4);
  FixedText<16> const t("ab a");
  EXPECT_EQ(a.canvas.text(0, 0, 1, WHITE, t), b.canvas.text(0, 0, 1, WHITE, "ab a"));
  EXPECT_EQ(a.canvas.text_width(1, t), 24);  // 6.5 + 7 + 4 + 6.5
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Text, BuiltinTableMeasuresRealText) {
  std::vector<uint32_t> pixels(400 * 40);
  auto canvas = Canvas::make(pixels, 400, 40, 4).value();
  int32_t const word = canvas.text_width(3, "Kelvane");
  EXPECT_GT(word, 40);
  EXPECT_LT(word, 80);
  // Mono 16 advances 615/64 pixel per glyph: ten of them are 96.1 pixels, rounded up.
  EXPECT_EQ(canvas.text_width(7, "0123456789"), 97);
  EXPECT_EQ(canvas.text(0, 0, 3, WHITE, "Kelvane"), word);
}

// A frame measured without drawing must lay out exactly as the drawn one: whole, cut, with
// characters of several bytes and ones the table lacks, at every scale.
TEST(Text, MeasuringARunGivesWhatDrawingItReturns) {
  std::vector<uint32_t> pixels(400 * 80);
  for (int32_t scale : {4, 5, 6, 8}) {
    auto canvas = Canvas::make(pixels, 400, 80, scale).value();
    for (std::string_view text : {"Kelvane", "\xC3\x89" "cole Account 17", "\xE2\x80\x94 \xF0\x9F\x94\x91 key", "\xFF\xFE", ""})
      for (uint8_t style : {uint8_t{1}, uint8_t{3}, uint8_t{7}})
        for (int32_t max_width : {raster::TEXT_NO_LIMIT, 60, 25, 3, 0, -4}) {
          SCOPED_TRACE(testing::Message() << text << " style " << int{style} << " in " << max_width << " at " << scale);
          EXPECT_EQ(canvas.text_run_width(style, text, max_width), canvas.text_clipped(0, 0, style, WHITE, text, max_width));
        }
  }
}

}  // namespace
}  // namespace kelvane::support
