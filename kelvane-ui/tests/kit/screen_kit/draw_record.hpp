// The test side of the draw log: every shape and text of the last pass, in drawing order, with
// place, style and colour, and how many passes the last frame took. Texts are copied, so a
// record may hold a drawn secret: test code only, and tests use made-up ones.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/ui/view/draw_log.hpp"

namespace kelvane::view::testing {

struct RecordedShape {
  int seq;  // drawing order among shapes and texts of the pass
  ShapeKind kind;
  raster::Rect rect;
  int32_t radius;
  int32_t line_width;
  uint32_t colour;
  uint32_t colour_rest;
  uint32_t per_mille;
  uint8_t alpha;
  raster::ClipEntry clip;
};

struct RecordedText {
  int seq;
  int32_t x;
  int32_t y;
  uint8_t style;
  uint32_t colour;
  bool per_character;
  std::string text;
  int32_t max_width;
  int32_t width;
  raster::ClipEntry clip;
};

struct DrawRecord {
  std::vector<RecordedShape> shapes;  // of the last pass
  std::vector<RecordedText> texts;    // of the last pass
  int passes = 0;                     // pass starts seen since clear()
  int next_seq = 0;

  // The log that fills this record; the record must outlive the drawing.
  DrawLog log();
  void clear();

  // The first text of the last pass that is exactly `text`; null when there is none.
  RecordedText const* text(std::string_view text) const;
  bool has_text(std::string_view text) const { return this->text(text) != nullptr; }
  // Texts of the last pass that contain `part`.
  std::vector<RecordedText const*> texts_containing(std::string_view part) const;
  // Fills of the last pass in this colour (any alpha), in drawing order.
  std::vector<RecordedShape const*> fills(uint32_t colour) const;
  // The first fill whose rectangle is exactly r; null when there is none.
  RecordedShape const* fill_at(raster::Rect r) const;

  // One line per entry, in drawing order: for reading a failing test.
  std::string dump() const;
};

// Where a later text of the last pass lands on an earlier one, inside both their clips, with no
// opaque fill drawn between them over that place (a card over the page hides what is under it),
// one line per pair; empty where none does. Texts on rows that merely touch do not count.
std::string texts_over_each_other(DrawRecord const& record, int32_t scale);

}  // namespace kelvane::view::testing
