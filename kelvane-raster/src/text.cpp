// Text: face choice by style and scale, character mapping, measuring and drawing with a
// per-character colour, centred in the style's line box and cut with an ellipsis.
#include "kelvane/raster/text.hpp"

#include <algorithm>
#include <limits>

#include "kelvane/core/text.hpp"
#include "kelvane/raster/canvas.hpp"

namespace kelvane::raster {
namespace {

constexpr char32_t ELLIPSIS = 0x2026;
constexpr char32_t REPLACEMENT = 0xFFFD;

// Reads a UTF-8 text one character at a time; a byte that does not start a well-formed
// character is one character of its own (U+FFFD, which no face has, so it shows as '?').
struct CharReader {
  std::string_view text;
  std::size_t at = 0;

  bool next(char32_t& out) {
    if (at >= text.size()) return false;
    if (auto decoded = kelvane::text::decode_utf8(text, at)) {
      out = decoded->first;
      at += decoded->second;
    } else {
      out = REPLACEMENT;
      ++at;
    }
    return true;
  }
};

int64_t mapped_advance(FontFace const& face, char32_t c) {
  auto const glyph = map_glyph(face, c);
  return glyph ? int64_t{glyph->advance} : 0;
}

int64_t advance_sum(FontFace const& face, std::string_view text) {
  int64_t sum = 0;
  CharReader reader{text};
  for (char32_t c; reader.next(c);) sum += mapped_advance(face, c);
  return sum;
}

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::optional<FontFace> face_for_style(FontTable const& table, uint8_t style, int32_t scale) {
  if (style >= TEXT_STYLE_COUNT) return std::nullopt;
  return find_face(table, TEXT_STYLE_FAMILY[style], TEXT_STYLE_SIZE[style], scale);
}

std::optional<Glyph> map_glyph(FontFace const& face, char32_t code_point) {
  if (code_point == U'\t' || code_point == U'\n' || code_point == U'\r') code_point = U' ';
  if (auto glyph = find_glyph(face, code_point)) return glyph;
  return find_glyph(face, U'?');
}

int32_t text_advance(FontFace const& face, std::string_view text) { return saturate(advance_sum(face, text)); }

void Canvas::draw_glyph_bitmap(FontFace const& face, Glyph const& glyph, int64_t left, int64_t top,
                               uint32_t colour) {
  ClipEntry const clip = clip_[depth_];
  int64_t const x_from = std::max<int64_t>(left, clip.x0);
  int64_t const x_to = std::min<int64_t>(left + glyph.width, clip.x1);
  int64_t const y_from = std::max<int64_t>(top, clip.y0);
  int64_t const y_to = std::min<int64_t>(top + glyph.height, clip.y1);
  if (x_from >= x_to || y_from >= y_to) return;
  std::span<uint8_t const> const bitmap = glyph_bitmap(face, glyph);
  for (int64_t y = y_from; y < y_to; ++y) {
    uint32_t* line = row(static_cast<int32_t>(y));
    uint8_t const* coverage = bitmap.data() + (y - top) * glyph.width;
    for (int64_t x = x_from; x < x_to; ++x) {
      uint8_t const a = coverage[x - left];
      if (a == 0) continue;
      line[x] = a == 255 ? colour : blend(line[x], colour, a);
    }
  }
}

int32_t Canvas::draw_glyph(FontFace const& face, int64_t pen_x, int64_t advance_so_far, int64_t baseline,
                           char32_t code_point, uint32_t colour) {
  auto const glyph = map_glyph(face, code_point);
  if (!glyph) return 0;
  // The running advance is carried in 1/64 pixel and floored per glyph, so glyphs land on
  // whole pixels without rounding errors piling up along the line.
  draw_glyph_bitmap(face, *glyph, pen_x + (advance_so_far >> 6) + glyph->left, baseline + glyph->top, colour);
  return saturate(glyph->advance);
}

int32_t Canvas::draw_text_run(int32_t x, int32_t y, uint8_t style, std::string_view text, int32_t max_width,
                              CharColour colour) {
  auto const face = face_for_style(font_, style, scale_);
  // An empty text draws nothing, even where a negative width would otherwise leave an ellipsis.
  if (!face || text.empty()) return 0;
  int64_t const origin = dev(x);
  // The ascent-to-descent box centred in the line box, the halving rounding towards zero.
  int64_t const baseline =
      dev(y) + face->ascent + (face->descent - face->ascent + dev(style_line_box(style))) / 2;
  int64_t const limit = saturate(dev(max_width) * 64);

  int64_t sum = 0;
  CharReader reader{text};
  if (advance_sum(*face, text) <= limit) {
    for (char32_t c; reader.next(c);) sum += draw_glyph(*face, origin, sum, baseline, c, colour.of(c));
  } else {
    int64_t const ellipsis = mapped_advance(*face, ELLIPSIS);
    for (char32_t c; reader.next(c);) {
      auto const glyph = map_glyph(*face, c);
      int64_t const advance = glyph ? int64_t{glyph->advance} : 0;
      if (ellipsis + sum + advance > limit) break;
      if (glyph) draw_glyph_bitmap(*face, *glyph, origin + (sum >> 6) + glyph->left, baseline + glyph->top, colour.of(c));
      sum += advance;
    }
    // The ellipsis takes the colour of a letter, so a cut secret does not give away the class
    // of the character it replaced.
    sum += draw_glyph(*face, origin, sum, baseline, ELLIPSIS, colour.of(U'a'));
  }
  return advance_to_logical(sum, scale_);
}

int32_t Canvas::text_run_width(uint8_t style, std::string_view text, int32_t max_width) const {
  auto const face = face_for_style(font_, style, scale_);
  if (!face || text.empty()) return 0;
  int64_t const limit = saturate(dev(max_width) * 64);
  int64_t const whole = advance_sum(*face, text);
  if (whole <= limit) return advance_to_logical(whole, scale_);
  int64_t const ellipsis = mapped_advance(*face, ELLIPSIS);
  int64_t sum = 0;
  CharReader reader{text};
  for (char32_t c; reader.next(c);) {
    int64_t const advance = mapped_advance(*face, c);
    if (ellipsis + sum + advance > limit) break;
    sum += advance;
  }
  return advance_to_logical(sum + ellipsis, scale_);
}

int32_t Canvas::text_width(uint8_t style, std::string_view text) const {
  auto const face = face_for_style(font_, style, scale_);
  if (!face) return 0;
  return advance_to_logical(advance_sum(*face, text), scale_);
}

}  // namespace kelvane::raster
