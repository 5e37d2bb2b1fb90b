#include "kelvane/raster/font_table.hpp"

#include <algorithm>

// The table bytes linked into the program image by font_table.S.
extern "C" {
extern uint8_t const kelvane_font_table[];
extern uint8_t const kelvane_font_table_end[];
}

namespace kelvane::raster {
namespace {

uint16_t u16_at(std::span<uint8_t const> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t u32_at(std::span<uint8_t const> b, std::size_t at) {
  return static_cast<uint32_t>(u16_at(b, at)) | (static_cast<uint32_t>(u16_at(b, at + 2)) << 16);
}
int16_t i16_at(std::span<uint8_t const> b, std::size_t at) { return static_cast<int16_t>(u16_at(b, at)); }

FontFace decode_face(std::span<uint8_t const> b, std::size_t index) {
  std::size_t at = FONT_HEADER_SIZE + index * FONT_FACE_SIZE;
  return FontFace{b[at], b[at + 1], u16_at(b, at + 2), i16_at(b, at + 4), i16_at(b, at + 6),
                  u16_at(b, at + 8), u32_at(b, at + 12), b};
}

Glyph decode_glyph(std::span<uint8_t const> b, std::size_t at) {
  return Glyph{u32_at(b, at),     u32_at(b, at + 4),  u16_at(b, at + 8), u16_at(b, at + 10),
               i16_at(b, at + 12), i16_at(b, at + 14), u32_at(b, at + 16)};
}

}  // namespace

std::expected<FontTable, CoreError> FontTable::open(std::span<uint8_t const> bytes) {
  if (bytes.size() < FONT_HEADER_SIZE || !std::equal(FONT_MAGIC, FONT_MAGIC + 4, bytes.begin()))
    return std::unexpected(CoreError::Damaged);
  uint16_t const count = u16_at(bytes, 4);
  uint64_t const size = bytes.size();
  if (FONT_HEADER_SIZE + uint64_t{count} * FONT_FACE_SIZE > size) return std::unexpected(CoreError::Damaged);
  for (std::size_t i = 0; i < count; ++i) {
    FontFace const face = decode_face(bytes, i);
    if (uint64_t{face.first_glyph} + uint64_t{face.glyph_count} * FONT_GLYPH_SIZE > size)
      return std::unexpected(CoreError::Damaged);
    for (std::size_t g = 0; g < face.glyph_count; ++g) {
      Glyph const glyph = decode_glyph(bytes, face.first_glyph + g * FONT_GLYPH_SIZE);
      if (uint64_t{glyph.bitmap} + uint64_t{glyph.width} * glyph.height > size)
        return std::unexpected(CoreError::Damaged);
    }
  }
  return FontTable{bytes, count};
}

std::optional<FontFace> FontTable::face(std::size_t index) const {
  if (index >= face_count_) return std::nullopt;
  return decode_face(bytes_, index);
}

FontTable const& builtin_font_table() {
  static FontTable const table = [] {
    std::span<uint8_t const> bytes(kelvane_font_table, static_cast<std::size_t>(kelvane_font_table_end - kelvane_font_table));
    return FontTable::open(bytes).value_or(FontTable{});
  }();
  return table;
}

std::optional<FontFace> find_face(FontTable const& table, uint8_t family, uint8_t pixel_size, int32_t scale) {
  for (std::size_t i = 0; i < table.face_count(); ++i) {
    FontFace const face = decode_face(table.bytes(), i);
    if (face.family == family && face.pixel_size == pixel_size && face.scale == scale) return face;
  }
  return std::nullopt;
}

std::optional<Glyph> find_glyph(FontFace const& face, char32_t code_point) {
  std::size_t lo = 0;
  std::size_t hi = face.glyph_count;
  while (lo < hi) {
    std::size_t const mid = (lo + hi) / 2;
    std::size_t const at = face.first_glyph + mid * FONT_GLYPH_SIZE;
    uint32_t const found = u32_at(face.table, at);
    if (found == code_point) return decode_glyph(face.table, at);
    if (found < code_point) lo = mid + 1;
    else hi = mid;
  }
  return std::nullopt;
}

std::span<uint8_t const> glyph_bitmap(FontFace const& face, Glyph const& glyph) {
  return face.table.subspan(glyph.bitmap, std::size_t{glyph.width} * glyph.height);
}

}  // namespace kelvane::raster
