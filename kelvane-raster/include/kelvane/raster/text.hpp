// Text styles and the measuring half of text drawing: which face a style uses at a scale, how
// characters map to glyphs, and the advance of a text. Drawing is on the Canvas (canvas.hpp).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvane/raster/font_table.hpp"

namespace kelvane::raster {

// The ten text styles 0..9: the only way screens choose type.
inline constexpr std::size_t TEXT_STYLE_COUNT = 10;
inline constexpr std::array<uint8_t, TEXT_STYLE_COUNT> TEXT_STYLE_SIZE = {12, 14, 14, 16, 16, 20, 28, 16, 20, 32};
inline constexpr std::array<uint8_t, TEXT_STYLE_COUNT> TEXT_STYLE_FAMILY = {
    FamilyRegular, FamilyRegular, FamilyBold, FamilyRegular, FamilyBold,
    FamilyBold,    FamilyBold,    FamilyMono, FamilyMonoBold, FamilyMonoBold};
// Height of the style's line box in logical units; text is centred in it.
inline constexpr std::array<int32_t, TEXT_STYLE_COUNT> TEXT_STYLE_LINE_BOX = {16, 20, 20, 24, 24, 28, 36, 24, 28, 40};

// The line box of a style, 0 for a style number outside 0..9.
constexpr int32_t style_line_box(uint8_t style) {
  return style < TEXT_STYLE_COUNT ? TEXT_STYLE_LINE_BOX[style] : 0;
}

// The face of a style at a scale; none for a style outside 0..9 or a scale the table lacks.
std::optional<FontFace> face_for_style(FontTable const& table, uint8_t style, int32_t scale);

// The glyph a character is drawn and measured with: TAB, LF and CR as SPACE (text never breaks
// lines here), anything the face lacks as '?', and none when even '?' is missing.
std::optional<Glyph> map_glyph(FontFace const& face, char32_t code_point);

// Sum of the mapped advances of a UTF-8 text in 1/64 device pixel. A byte that does not start
// a well-formed character counts as one character the face lacks. Saturates at INT32_MAX.
int32_t text_advance(FontFace const& face, std::string_view text);

// The source of each character's colour while drawing: a function of the (unmapped) code point
// and of the caller's state. `colour` is there for sources that need one word and no state.
struct CharColour {
  uint32_t (*colour_of)(CharColour const& self, char32_t code_point);
  void const* state;
  uint32_t colour;

  uint32_t of(char32_t code_point) const { return colour_of(*this, code_point); }
};

// One colour 0x00RRGGBB for every character.
constexpr CharColour solid_colour(uint32_t colour) {
  return CharColour{[](CharColour const& self, char32_t) { return self.colour; }, nullptr, colour};
}

// Device width in 1/64 pixel to logical units, rounded up to whole pixels, then to whole units.
// A scale below 1 gives 0 rather than a division by zero; a width past 32 bits saturates.
constexpr int32_t advance_to_logical(int64_t advance_64, int32_t scale) {
  if (scale < 1) return 0;
  int64_t const units = (((advance_64 + 63) >> 6) * 4 + scale - 1) / scale;
  return static_cast<int32_t>(std::min<int64_t>(units, INT32_MAX));
}

}  // namespace kelvane::raster
