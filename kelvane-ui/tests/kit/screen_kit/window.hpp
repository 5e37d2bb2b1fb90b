// A window's pixels for a test: a canvas over a buffer of its own at a logical size and scale,
// with the pixel under a logical point, and the frame or the bar drawn into it.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/bar.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/draw_log.hpp"

namespace kelvane::view::testing {

struct Window {
  int32_t logical_width;
  int32_t logical_height;
  int32_t scale;
  int32_t width;   // device pixels: the logical size x scale / 4
  int32_t height;
  std::vector<uint32_t> pixels;
  raster::Canvas canvas;

  // scale must be 4, 5, 6 or 8.
  Window(int32_t logical_width, int32_t logical_height, int32_t scale);
  Window(Window const&) = delete;
  Window& operator=(Window const&) = delete;

  // The device pixel (x, y), and the one at the top-left corner of a logical point.
  uint32_t at(int32_t x, int32_t y) const;
  uint32_t at_logical(int32_t x, int32_t y) const;
  std::span<uint32_t const> view() const { return pixels; }

  // A whole frame (one or two passes) of the interface, or the bar, with an optional log.
  void draw(ui::Ui& ui, host::ItemSource const& items, DrawLog const* log = nullptr);
  void draw_bar(bar::BarState& state, DrawLog const* log = nullptr);
};

// A window of this size and scale, all black as a new one is, kept for the program's life and
// handed to every later caller asking for the same size and scale. For the tables that draw
// every state: under AddressSanitizer each new buffer of millions of pixels is fresh memory the
// system must fault in page by page, which cost more than the drawing. Single-threaded use only.
Window& reused_window(int32_t logical_width, int32_t logical_height, int32_t scale);

}  // namespace kelvane::view::testing
