// What the selection, editing and copy tests share: a font whose widths are known exactly, a
// canvas over it, and notes laid out in recorded lines.
//
// Widths at scale 4 in style 1: SPACE 4 units, 'i' 4, 'm' 12, 'f' 5.5 pixels (6 alone, 11 for
// "ff" measured together), every other character falls back to '?' at 8. Style 7 (code):
// every character 9. Style 1 at scale 6: every character 10 units ('?' of 15 pixels). Glyphs
// have no ink, so a picture shows only highlights and carets.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/raster/font_table.hpp"
#include "kelvane/support/mini_font.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui::testing {

inline raster::FontTable const& test_font() {
  static std::vector<uint8_t> const bytes = support::build_font_table({
      {raster::FamilyRegular, 14, 4, 14, -3, {{U' ', 4 * 64}, {U'?', 8 * 64}, {U'f', 5 * 64 + 32}, {U'i', 4 * 64}, {U'm', 12 * 64}}},
      {raster::FamilyMono, 16, 4, 14, -4, {{U' ', 9 * 64}, {U'?', 9 * 64}}},
      {raster::FamilyRegular, 14, 6, 21, -5, {{U' ', 15 * 64}, {U'?', 15 * 64}}},
  });
  static raster::FontTable const table = raster::FontTable::open(bytes).value();
  return table;
}

struct Surface {
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;
  raster::Canvas canvas;

  explicit Surface(int32_t w = 400, int32_t h = 300, int32_t scale = 4)
      : width(w * scale / 4), height(h * scale / 4), pixels(static_cast<std::size_t>(width) * height, BACKGROUND),
        canvas(raster::Canvas::make(pixels, width, height, scale, test_font()).value()) {}

  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

  static constexpr uint32_t BACKGROUND = 0x000000;
};

inline TextRun run(uint32_t start, uint32_t end, int32_t x, int32_t y, uint8_t code = 0) {
  return TextRun{start, end, x, y, code};
}

}  // namespace kelvane::ui::testing
