// Reading the pre-rendered font table: faces, glyph records and coverage bitmaps, read byte by
// byte from a borrowed view (records are not aligned). The built-in table is part of the
// program image; tests hand in small tables of their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kelvane/core/error.hpp"
#include "kelvane/raster/font_format.hpp"

namespace kelvane::raster {

// One face entry, decoded. `table` is the whole table the face belongs to.
struct FontFace {
  uint8_t family = 0;
  uint8_t pixel_size = 0;   // logical pixels
  uint16_t scale = 0;       // quarter steps
  int16_t ascent = 0;       // device pixels, positive
  int16_t descent = 0;      // device pixels, negative
  uint16_t glyph_count = 0;
  uint32_t first_glyph = 0; // offset of the face's first glyph record in the table
  std::span<uint8_t const> table;
};

// One glyph record, decoded.
struct Glyph {
  uint32_t code_point = 0;
  uint32_t advance = 0;     // 1/64 device pixel
  uint16_t width = 0;       // bitmap size in device pixels
  uint16_t height = 0;
  int16_t left = 0;         // bitmap's left edge from the pen position
  int16_t top = 0;          // bitmap's top row from the baseline, negative above it
  uint32_t bitmap = 0;      // offset of width x height coverage bytes in the table
};

// A font table whose every face run and bitmap has been checked to lie inside its bytes, so
// drawing from it never reads outside the view. Only open() makes one with faces; the default
// value has none.
class FontTable {
 public:
  FontTable() = default;

  // Damaged when the magic is wrong or any face entry, glyph record or bitmap reaches past
  // the end of the bytes. The bytes are borrowed and must outlive the table.
  [[nodiscard]] static std::expected<FontTable, CoreError> open(std::span<uint8_t const> bytes);

  // Entry `index` in table order; none past the last entry.
  std::optional<FontFace> face(std::size_t index) const;

  std::span<uint8_t const> bytes() const { return bytes_; }
  uint16_t face_count() const { return face_count_; }

 private:
  FontTable(std::span<uint8_t const> bytes, uint16_t face_count) : bytes_(bytes), face_count_(face_count) {}
  std::span<uint8_t const> bytes_;
  uint16_t face_count_ = 0;
};

// The table embedded in the program image, opened once. Should the embedded bytes ever fail
// the checks, this is the empty table, and text draws nothing rather than reading wild memory.
FontTable const& builtin_font_table();

// The first entry in table order with this family, pixel size and scale.
std::optional<FontFace> find_face(FontTable const& table, uint8_t family, uint8_t pixel_size, int32_t scale);

// Binary search of the face's run; none when the face has no such code point.
std::optional<Glyph> find_glyph(FontFace const& face, char32_t code_point);

// The coverage bytes of a glyph, rows top to bottom.
std::span<uint8_t const> glyph_bitmap(FontFace const& face, Glyph const& glyph);

}  // namespace kelvane::raster
