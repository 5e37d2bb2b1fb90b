// Small hand-built font tables for text tests: a few glyphs with known metrics and solid
// bitmaps, written in the built-in table's layout.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kelvane/raster/font_writer.hpp"

namespace kelvane::support {

struct MiniGlyph {
  char32_t code_point;
  uint32_t advance;  // 1/64 device pixel
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t left = 0;
  int16_t top = 0;
  uint8_t coverage = 255;  // every byte of the bitmap
};

struct MiniFace {
  uint8_t family;
  uint8_t pixel_size;
  uint16_t scale;
  int16_t ascent;
  int16_t descent;
  std::vector<MiniGlyph> glyphs;  // sorted here by code point
};

inline std::vector<uint8_t> build_font_table(std::vector<MiniFace> const& faces) {
  std::vector<raster::FaceImage> images;
  for (auto const& f : faces) {
    raster::FaceImage image{f.family, f.pixel_size, f.scale, f.ascent, f.descent, {}};
    for (auto const& g : f.glyphs)
      image.glyphs.push_back({g.code_point, g.advance, g.width, g.height, g.left, g.top,
                              std::vector<uint8_t>(std::size_t{g.width} * g.height, g.coverage)});
    std::sort(image.glyphs.begin(), image.glyphs.end(),
              [](auto const& a, auto const& b) { return a.code_point < b.code_point; });
    images.push_back(std::move(image));
  }
  return raster::write_font_table(images);
}

}  // namespace kelvane::support
