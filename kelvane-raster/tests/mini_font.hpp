// Small hand-built font tables for text tests: a few glyphs with known metrics and solid
// bitmaps, written in the built-in table's layout.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kelvane/raster/font_format.hpp"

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

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::vector<uint8_t> build_font_table(std::vector<MiniFace> faces) {
  std::size_t records = 0;
  for (auto& f : faces) {
    std::sort(f.glyphs.begin(), f.glyphs.end(),
              [](MiniGlyph const& a, MiniGlyph const& b) { return a.code_point < b.code_point; });
    records += f.glyphs.size();
  }
  std::size_t const records_at = raster::FONT_HEADER_SIZE + faces.size() * raster::FONT_FACE_SIZE;
  std::size_t bitmap_at = records_at + records * raster::FONT_GLYPH_SIZE;

  std::vector<uint8_t> out = {'K', 'V', 'F', '1'};
  put16(out, static_cast<uint32_t>(faces.size()));
  std::size_t first = records_at;
  for (auto const& f : faces) {
    out.push_back(f.family);
    out.push_back(f.pixel_size);
    put16(out, f.scale);
    put16(out, static_cast<uint16_t>(f.ascent));
    put16(out, static_cast<uint16_t>(f.descent));
    put16(out, static_cast<uint32_t>(f.glyphs.size()));
    put16(out, 0);
    put32(out, static_cast<uint32_t>(first));
    first += f.glyphs.size() * raster::FONT_GLYPH_SIZE;
  }
  std::vector<uint8_t> bitmaps;
  for (auto const& f : faces)
    for (auto const& g : f.glyphs) {
      put32(out, g.code_point);
      put32(out, g.advance);
      put16(out, g.width);
      put16(out, g.height);
      put16(out, static_cast<uint16_t>(g.left));
      put16(out, static_cast<uint16_t>(g.top));
      put32(out, static_cast<uint32_t>(bitmap_at + bitmaps.size()));
      bitmaps.insert(bitmaps.end(), std::size_t{g.width} * g.height, g.coverage);
    }
  out.insert(out.end(), bitmaps.begin(), bitmaps.end());
  return out;
}

}  // namespace kelvane::support
