// What a test can watch while the interface draws: every shape and text in drawing order, with
// its place, style and colour, and the start of each pass. The drawing code holds a pointer to
// a DrawLog that is null in the program, so watching costs one test of a pointer per drawing
// call when nobody watches. The texts handed over are views that live only for the call: a
// watcher that keeps them copies them, and only test programs ever do.
#pragma once
#include <cstdint>
#include <string_view>

#include "kelvane/raster/canvas.hpp"

namespace kelvane::view {

enum class ShapeKind : uint8_t {
  Clear = 0,    // the whole buffer, ignoring the clip
  Fill = 1,     // a filled rounded rectangle, alpha 255 is opaque
  Outline = 2,  // a rounded-rectangle outline of line_width
  Ring = 3,     // rect is the ring's bounding square; colour the done part, colour_rest the rest
  PushClip = 4, // rect is the rectangle pushed
  PopClip = 5,
};

struct DrawnShape {
  ShapeKind kind;
  raster::Rect rect;       // logical units
  int32_t radius;
  int32_t line_width;      // outlines and rings (the ring's thickness)
  uint32_t colour;
  uint32_t colour_rest;    // rings only
  uint32_t per_mille;      // rings only
  uint8_t alpha;
  raster::ClipEntry clip;  // the clip entry in force, in device pixels
};

struct DrawnText {
  int32_t x;
  int32_t y;               // top of the style's line box
  uint8_t style;
  uint32_t colour;         // the colour of a letter ('a')
  bool per_character;      // coloured character by character (a revealed secret)
  std::string_view text;
  int32_t max_width;       // the width at which the text is cut
  int32_t width;           // what it took, in logical units
  raster::ClipEntry clip;
};

struct DrawLog {
  void (*pass)(void* context, int number);  // 1 for the first pass of a frame, 2 for the second
  void (*shape)(void* context, DrawnShape const& shape);
  void (*text)(void* context, DrawnText const& text);
  void* context;
};

}  // namespace kelvane::view
