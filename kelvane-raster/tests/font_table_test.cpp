// The built-in font table's structure, and the checks that keep a damaged table from being read.
#include "kelvane/raster/font_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kelvane/raster/text.hpp"
#include "kelvane/support/mini_font.hpp"

namespace kelvane::support {
namespace {

using raster::FontFace;
using raster::FontTable;
using raster::Glyph;

std::vector<Glyph> run_of(FontFace const& face) {
  std::vector<Glyph> out;
  for (std::size_t i = 0; i < face.glyph_count; ++i) {
    std::size_t const at = face.first_glyph + i * raster::FONT_GLYPH_SIZE;
    uint32_t cp = 0;
    for (int b = 3; b >= 0; --b) cp = cp << 8 | face.table[at + static_cast<std::size_t>(b)];
    out.push_back(raster::find_glyph(face, cp).value());
  }
  return out;
}

TEST(BuiltinFontTable, HeaderAndFaceOrder) {
  FontTable const& table = raster::builtin_font_table();
  ASSERT_EQ(table.face_count(), raster::FONT_FACE_COUNT);
  EXPECT_EQ(std::memcmp(table.bytes().data(), "KVF1", 4), 0);
  std::size_t next_record = raster::FONT_HEADER_SIZE + raster::FONT_FACE_COUNT * raster::FONT_FACE_SIZE;
  for (std::size_t i = 0; i < table.face_count(); ++i) {
    SCOPED_TRACE(i);
    FontFace const face = table.face(i).value();
    EXPECT_EQ(face.family, raster::FONT_FACE_LIST[i / 4].family);
    EXPECT_EQ(face.pixel_size, raster::FONT_FACE_LIST[i / 4].pixel_size);
    EXPECT_EQ(face.scale, raster::FONT_SCALES[i % 4]);
    EXPECT_GT(face.ascent, 0);
    EXPECT_LT(face.descent, 0);
    // The ascent-to-descent box fits the pixel size's em at this scale, give or take rounding.
    EXPECT_NEAR(face.ascent - face.descent, face.pixel_size * face.scale / 4, face.pixel_size * face.scale / 16 + 2);
    std::size_t const entry = raster::FONT_HEADER_SIZE + i * raster::FONT_FACE_SIZE;
    EXPECT_EQ(table.bytes()[entry + 10] | table.bytes()[entry + 11], 0) << "reserved";
    EXPECT_EQ(face.glyph_count, raster::family_code_points(face.family).size());
    EXPECT_EQ(face.first_glyph, next_record);  // runs follow one another in face order
    next_record += face.glyph_count * raster::FONT_GLYPH_SIZE;
  }
  EXPECT_FALSE(table.face(40).has_value());
}

TEST(BuiltinFontTable, CodePointSetsAscendingAndBitmapsContiguous) {
  FontTable const& table = raster::builtin_font_table();
  std::size_t const records_end = raster::FONT_HEADER_SIZE + raster::FONT_FACE_COUNT * raster::FONT_FACE_SIZE +
                                  std::size_t{28 * 326 + 12 * 104} * raster::FONT_GLYPH_SIZE;
  std::size_t next_bitmap = records_end;
  for (std::size_t i = 0; i < table.face_count(); ++i) {
    SCOPED_TRACE(i);
    FontFace const face = table.face(i).value();
    auto const set = raster::family_code_points(face.family);
    auto const run = run_of(face);
    ASSERT_EQ(run.size(), set.size());
    for (std::size_t g = 0; g < run.size(); ++g) {
      SCOPED_TRACE(static_cast<uint32_t>(run[g].code_point));
      EXPECT_EQ(run[g].code_point, set[g]);  // the exact set, strictly ascending
      EXPECT_EQ(run[g].bitmap, next_bitmap);
      next_bitmap += std::size_t{run[g].width} * run[g].height;
      EXPECT_GT(run[g].advance, 0u);
    }
    // Space and no-break space carry no ink; letters do.
    EXPECT_EQ(raster::find_glyph(face, U' ')->width, 0);
    if (auto nbsp = raster::find_glyph(face, 0xA0)) {
      EXPECT_EQ(nbsp->height, 0);
    }
    Glyph const a = raster::find_glyph(face, U'A').value();
    auto const ink = raster::glyph_bitmap(face, a);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(*std::max_element(ink.begin(), ink.end()), 200);  // unhinted small stems stay a little grey
    EXPECT_LT(a.top, 0);  // a capital stands above the baseline
  }
  EXPECT_EQ(next_bitmap, table.bytes().size());
}

TEST(BuiltinFontTable, LookupFindsTheSetsAndNothingElse) {
  FontTable const& table = raster::builtin_font_table();
  struct Case {
    uint8_t style;
    char32_t code_point;
    bool found;
  } const cases[] = {
      {3, U' ', true},     {3, U'~', true},    {3, 0x7F, false},   {3, 0xA0, true},   {3, 0xAD, false},
      {3, 0xAE, true},     {3, 0x148, true},   {3, 0x149, false},  {3, 0x17F, true},  {3, 0x180, false},
      {3, 0x2026, true},   {3, 0x2212, true},  {3, 0x2015, false}, {3, 0x1F600, false},
      {7, U'~', true},     {7, 0xA0, false},   {7, 0xE9, false},   {7, 0x2014, true}, {9, 0x2022, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << int{c.style} << " U+" << std::hex << static_cast<uint32_t>(c.code_point));
    FontFace const face = raster::face_for_style(table, c.style, 4).value();
    EXPECT_EQ(raster::find_glyph(face, c.code_point).has_value(), c.found);
  }
}

TEST(BuiltinFontTable, MonoAdvancesAreConstant) {
  FontTable const& table = raster::builtin_font_table();
  for (std::size_t i = 28; i < 40; ++i) {
    FontFace const face = table.face(i).value();
    SCOPED_TRACE(i);
    auto const run = run_of(face);
    for (auto const& g : run) ASSERT_EQ(g.advance, run.front().advance) << static_cast<uint32_t>(g.code_point);
    // Six tenths of the device pixel size, in 1/64 pixel.
    EXPECT_NEAR(run.front().advance, 0.6 * face.pixel_size * face.scale / 4 * 64, 1.0);
  }
}

TEST(BuiltinFontTable, AdvancesScaleWithTheScale) {
  // The same glyph at scale s advances s/4 of its scale-4 advance, within 1/64 pixel.
  FontTable const& table = raster::builtin_font_table();
  for (std::size_t kind = 0; kind < raster::FONT_FACE_LIST.size(); ++kind) {
    auto const base = run_of(table.face(kind * 4).value());
    for (std::size_t s = 1; s < 4; ++s) {
      FontFace const face = table.face(kind * 4 + s).value();
      auto const run = run_of(face);
      for (std::size_t g = 0; g < run.size(); ++g) {
        int64_t const scaled_4 = int64_t{run[g].advance} * 4;  // both sides times 4
        int64_t const expected_4 = int64_t{base[g].advance} * face.scale;
        ASSERT_LE(std::abs(scaled_4 - expected_4), 4)
            << "face " << kind * 4 + s << " U+" << std::hex << static_cast<uint32_t>(run[g].code_point);
      }
    }
  }
}

TEST(BuiltinFontTable, EveryStyleHasOneFacePerScale) {
  FontTable const& table = raster::builtin_font_table();
  for (uint8_t style = 0; style < raster::TEXT_STYLE_COUNT; ++style)
    for (int32_t scale = 0; scale <= 9; ++scale) {
      SCOPED_TRACE(testing::Message() << "style " << int{style} << " scale " << scale);
      auto const face = raster::face_for_style(table, style, scale);
      bool const known = scale == 4 || scale == 5 || scale == 6 || scale == 8;
      ASSERT_EQ(face.has_value(), known);  // at scale 7, for one, there is no face
      if (!known) continue;
      EXPECT_EQ(face->family, raster::TEXT_STYLE_FAMILY[style]);
      EXPECT_EQ(face->pixel_size, raster::TEXT_STYLE_SIZE[style]);
      EXPECT_EQ(face->scale, scale);
    }
  EXPECT_FALSE(raster::face_for_style(table, 10, 4).has_value());
}

TEST(FontTableOpen, RefusesTablesThatReachPastTheirEnd) {
  std::vector<uint8_t> const good = build_font_table({
      {raster::FamilyRegular, 12, 4, 11, -3, {{U'a', 400, 3, 2, 0, -2}, {U'b', 300}}},
  });
  ASSERT_TRUE(FontTable::open(good).has_value());
  EXPECT_EQ(FontTable::open(good)->face_count(), 1);

  auto damaged = [&](auto change) {
    std::vector<uint8_t> bytes = good;
    change(bytes);
    return !FontTable::open(bytes).has_value();
  };
  std::size_t const face = raster::FONT_HEADER_SIZE;
  std::size_t const glyph_a = face + raster::FONT_FACE_SIZE;
  EXPECT_TRUE(damaged([](auto& b) { b[3] = '2'; }));                         // magic
  EXPECT_TRUE(damaged([](auto& b) { b.resize(5); }));                        // header cut short
  EXPECT_TRUE(damaged([](auto& b) { b[4] = 2; }));                           // more faces than bytes
  EXPECT_TRUE(damaged([&](auto& b) { b[face + 8] = 200; }));                 // glyph run past the end
  EXPECT_TRUE(damaged([&](auto& b) { b[face + 15] = 0x80; }));               // run offset far away
  EXPECT_TRUE(damaged([&](auto& b) { b[glyph_a + 8] = 0xFF; }));             // bitmap wider than the table
  EXPECT_TRUE(damaged([&](auto& b) { b[glyph_a + 19] = 0xFF; }));            // bitmap offset far away
  EXPECT_TRUE(damaged([](auto& b) { b.pop_back(); }));                       // last bitmap one byte short
  EXPECT_FALSE(damaged([](auto& b) { b.push_back(0); }));                    // trailing bytes are harmless

  std::vector<uint8_t> const empty = {'K', 'V', 'F', '1', 0, 0};
  ASSERT_TRUE(FontTable::open(empty).has_value());
  EXPECT_FALSE(raster::find_face(*FontTable::open(empty), 0, 12, 4).has_value());
}

}  // namespace
}  // namespace kelvane::support
