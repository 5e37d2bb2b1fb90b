// Writing a font table in the layout of font_format.hpp: used by the generator (tools/fontgen)
// and by tests that build small tables. The renderer itself only reads tables.
#pragma once
#include <cstdint>
#include <iterator>
#include <vector>

#include "kelvane/raster/font_format.hpp"

namespace kelvane::raster {

struct GlyphImage {
  uint32_t code_point = 0;
  uint32_t advance = 0;  // 1/64 device pixel
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t left = 0;
  int16_t top = 0;                // top row from the baseline, negative above it
  std::vector<uint8_t> coverage;  // width x height bytes, rows top to bottom
};

struct FaceImage {
  uint8_t family = 0;
  uint8_t pixel_size = 0;
  uint16_t scale = 0;
  int16_t ascent = 0;
  int16_t descent = 0;
  std::vector<GlyphImage> glyphs;  // strictly ascending code points
};

namespace detail {
inline void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
}  // namespace detail

// The table bytes: header, face entries, glyph runs in face order, then the bitmaps in record
// order with no gaps. The caller keeps the total under 4 GiB and each face under 65,536 glyphs.
inline std::vector<uint8_t> write_font_table(std::vector<FaceImage> const& faces) {
  using detail::put_u16;
  using detail::put_u32;
  std::size_t records = 0;
  for (auto const& f : faces) records += f.glyphs.size();
  std::size_t const records_at = FONT_HEADER_SIZE + faces.size() * FONT_FACE_SIZE;
  std::size_t const bitmaps_at = records_at + records * FONT_GLYPH_SIZE;

  std::vector<uint8_t> out(std::begin(FONT_MAGIC), std::end(FONT_MAGIC));
  put_u16(out, static_cast<uint32_t>(faces.size()));
  std::size_t first = records_at;
  for (auto const& f : faces) {
    out.push_back(f.family);
    out.push_back(f.pixel_size);
    put_u16(out, f.scale);
    put_u16(out, static_cast<uint16_t>(f.ascent));
    put_u16(out, static_cast<uint16_t>(f.descent));
    put_u16(out, static_cast<uint32_t>(f.glyphs.size()));
    put_u16(out, 0);
    put_u32(out, static_cast<uint32_t>(first));
    first += f.glyphs.size() * FONT_GLYPH_SIZE;
  }
  std::vector<uint8_t> bitmaps;
  for (auto const& f : faces)
    for (auto const& g : f.glyphs) {
      put_u32(out, g.code_point);
      put_u32(out, g.advance);
      put_u16(out, g.width);
      put_u16(out, g.height);
      put_u16(out, static_cast<uint16_t>(g.left));
      put_u16(out, static_cast<uint16_t>(g.top));
      put_u32(out, static_cast<uint32_t>(bitmaps_at + bitmaps.size()));
      bitmaps.insert(bitmaps.end(), g.coverage.begin(), g.coverage.end());
    }
  out.insert(out.end(), bitmaps.begin(), bitmaps.end());
  return out;
}

}  // namespace kelvane::raster
