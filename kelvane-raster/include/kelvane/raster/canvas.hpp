// The Canvas: one drawing pass over a borrowed 32-bit pixel buffer, with its clip stack, the
// conversion from logical units to device pixels, the anti-aliased shapes and text.
//
// Everything is integer arithmetic: shapes count 4 x 4 sub-samples per edge pixel, blending
// divides by 255 exactly, the ring's angle comes from ATAN_TABLE. Nothing allocates.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/raster/font_table.hpp"
#include "kelvane/raster/text.hpp"

namespace kelvane::raster {

// A rectangle in logical units; every drawing call, layout value and hit region uses it.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;

  // {x + n, y + n, max(w - 2n, 0), max(h - 2n, 0)}.
  static Rect inset(Rect r, int32_t n);
  // The overlap of a and b, with width and height 0 when they do not overlap.
  static Rect intersect(Rect a, Rect b);

  friend bool operator==(Rect, Rect) = default;
};

// Logical to device: v x scale shifted right by 2, so negative values round towards minus
// infinity. Kept in 64 bits so no logical value can overflow on the way.
constexpr int64_t to_device(int64_t v, int32_t scale) { return (v * scale) >> 2; }

// A rect converted by its edges, not its size: x0 = dev(x), x1 = dev(x + w), and so on.
struct DeviceBox {
  int64_t x0, y0, x1, y1;
};
constexpr DeviceBox device_box(Rect r, int32_t scale) {
  return {to_device(r.x, scale), to_device(r.y, scale), to_device(int64_t{r.x} + r.w, scale),
          to_device(int64_t{r.y} + r.h, scale)};
}

// One channel mix t = a*s + (255-a)*d + 128, then (t + (t >> 8)) >> 8: t / 255 rounded to
// nearest with halves up, without a division; applied to red, green and blue. The result has a
// zero top byte. Red and blue are mixed together in one word, each in a 16-bit lane that t
// (at most 65153, plus its high byte) never overflows, so a row of blends vectorises.
constexpr uint32_t blend(uint32_t dest, uint32_t src, uint32_t a) {
  uint32_t const b = 255 - a;
  uint32_t rb = (src & 0xFF00FF) * a + (dest & 0xFF00FF) * b + 0x800080;
  uint32_t g = (src & 0xFF00) * a + (dest & 0xFF00) * b + 0x8000;
  rb = ((rb + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
  g = ((g + ((g >> 8) & 0xFF00)) >> 8) & 0xFF00;
  return rb | g;
}

// atan(i / 64) in sixteenths of a degree, rounded: 0 at i = 0, 720 (45 degrees) at i = 64.
inline constexpr std::array<int32_t, 65> ATAN_TABLE = {
    0,   14,  29,  43,  57,  71,  86,  100, 114, 128, 142, 156, 170, 184, 197, 211, 225,
    238, 251, 265, 278, 291, 304, 316, 329, 341, 354, 366, 378, 390, 402, 414, 425, 436,
    448, 459, 470, 481, 491, 502, 512, 522, 532, 542, 552, 562, 571, 581, 590, 599, 608,
    617, 626, 634, 642, 651, 659, 667, 675, 683, 690, 698, 705, 713, 720};

// A clip entry in device pixels: x0 <= x < x1, y0 <= y < y1. Not normalised: an empty
// intersection keeps x0 >= x1 or y0 >= y1.
struct ClipEntry {
  int32_t x0, y0, x1, y1;
  friend bool operator==(ClipEntry, ClipEntry) = default;
};

inline constexpr std::size_t CLIP_DEPTH = 8;
// The widest text the "no limit" calls allow, in logical units.
inline constexpr int32_t TEXT_NO_LIMIT = 268'435'455;

class Canvas {
 public:
  // A canvas over width x height pixels (rows contiguous, width pixels per row), every clip
  // entry the whole canvas, depth 0. Refused (BadInput) unless the scale is 4, 5, 6 or 8 and
  // the buffer holds at least width x height pixels; the canvas then uses the first
  // width x height of them. Text comes from `font`, the built-in table unless told otherwise.
  [[nodiscard]] static std::expected<Canvas, CoreError> make(std::span<uint32_t> pixels, int32_t width, int32_t height,
                                               int32_t scale, FontTable const& font = builtin_font_table());

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t scale() const { return scale_; }
  std::size_t depth() const { return depth_; }
  ClipEntry current_clip() const { return clip_[depth_]; }
  FontTable const& font() const { return font_; }
  // A logical value in device pixels at this canvas's scale.
  int64_t dev(int64_t v) const { return to_device(v, scale_); }

  // Every pixel of the buffer, ignoring the clip.
  void clear(uint32_t colour);

  // Narrows the clip to the rect within the current entry; at depth 7 it does nothing.
  void push_clip(Rect r);
  // Back to the previous entry, never below depth 0.
  void pop_clip();

  void fill_round_rect(Rect r, int32_t radius, uint32_t colour) { fill_round_rect_alpha(r, radius, colour, 255); }
  // alpha 255 is opaque; alpha 0 leaves every pixel as it was.
  void fill_round_rect_alpha(Rect r, int32_t radius, uint32_t colour, uint8_t alpha);
  // A veil over r (square corners) with an opaque card on it: the pixels of
  // fill_round_rect_alpha(r, 0, colour, alpha) then fill_round_rect(card, card_radius,
  // card_colour), without first blending the pixels the card then covers whole.
  void veil_with_card(Rect r, uint32_t colour, uint8_t alpha, Rect card, int32_t card_radius, uint32_t card_colour);
  // The outline, drawn inside the rect; a line width under one device pixel draws one pixel.
  void stroke_round_rect(Rect r, int32_t radius, int32_t line_width, uint32_t colour);
  // A ring around (cx, cy): from 12 o'clock clockwise, per_mille thousandths of the turn
  // (capped at 1000) take colour_done, the rest colour_rest.
  void ring(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, uint32_t per_mille, uint32_t colour_done,
            uint32_t colour_rest);

  // Text. x, y and widths in logical units; y is the top of the style's line box, in which the
  // text is centred. Each returns the width drawn in logical units; a style the table has no
  // face for at this scale draws nothing and returns 0. Texts wider than max_width are cut and
  // end with an ellipsis.
  int32_t draw_text_run(int32_t x, int32_t y, uint8_t style, std::string_view text, int32_t max_width,
                        CharColour colour);
  int32_t text(int32_t x, int32_t y, uint8_t style, uint32_t colour, std::string_view text) {
    return draw_text_run(x, y, style, text, TEXT_NO_LIMIT, solid_colour(colour));
  }
  int32_t text_clipped(int32_t x, int32_t y, uint8_t style, uint32_t colour, std::string_view text,
                       int32_t max_width) {
    return draw_text_run(x, y, style, text, max_width, solid_colour(colour));
  }
  // The width the text would take, in logical units at this scale; 0 when no face fits.
  int32_t text_width(uint8_t style, std::string_view text) const;
  // What draw_text_run returns for the text cut at max_width, without drawing it.
  int32_t text_run_width(uint8_t style, std::string_view text, int32_t max_width) const;

  template <std::size_t N>
  int32_t draw_text_run(int32_t x, int32_t y, uint8_t style, FixedText<N> const& text, int32_t max_width,
                        CharColour colour) {
    return draw_text_run(x, y, style, view(text), max_width, colour);
  }
  template <std::size_t N>
  int32_t text(int32_t x, int32_t y, uint8_t style, uint32_t colour, FixedText<N> const& text) {
    return this->text(x, y, style, colour, view(text));
  }
  template <std::size_t N>
  int32_t text_clipped(int32_t x, int32_t y, uint8_t style, uint32_t colour, FixedText<N> const& text,
                       int32_t max_width) {
    return text_clipped(x, y, style, colour, view(text), max_width);
  }
  template <std::size_t N>
  int32_t text_width(uint8_t style, FixedText<N> const& text) const {
    return text_width(style, view(text));
  }

  // One character at device pen x plus advance_so_far (1/64 pixel, floored per glyph) on the
  // device baseline; returns its advance in 1/64 pixel, also when nothing of it is visible.
  int32_t draw_glyph(FontFace const& face, int64_t pen_x, int64_t advance_so_far, int64_t baseline,
                     char32_t code_point, uint32_t colour);

 private:
  Canvas() = default;

  template <std::size_t N>
  static std::string_view view(FixedText<N> const& t) {
    return {reinterpret_cast<char const*>(t.bytes), t.size()};
  }

  void draw_glyph_bitmap(FontFace const& face, Glyph const& glyph, int64_t left, int64_t top, uint32_t colour);
  uint32_t* row(int32_t y) { return pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }

  uint32_t* pixels_ = nullptr;
  uint64_t len_ = 0;
  std::array<ClipEntry, CLIP_DEPTH> clip_{};
  std::size_t depth_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t scale_ = 4;
  FontTable font_;
};

}  // namespace kelvane::raster
