// One drawing pass: what every view is handed. A view is a function of the interface state
// (read only) and this context; it draws through the Pen, records clickable regions and
// context-menu targets through the Recorder, and hands layout findings back in Notes, which the
// frame applies to the state after the pass. Nothing here allocates.
//
// Views draw only through the Pen (never the Canvas itself), so a test's DrawLog sees every
// shape and text.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/draw_log.hpp"
#include "kelvane/ui/view/palette.hpp"

namespace kelvane::view {

using raster::Rect;
using ui::Action;
using ui::ActionKind;

// The scales the font table has faces for; drawing refuses every other one before it divides.
constexpr bool drawable_scale(int32_t scale) { return scale == 4 || scale == 5 || scale == 6 || scale == 8; }

// Drawing on the canvas, each call reported to the log when there is one.
struct Pen {
  raster::Canvas& canvas;
  DrawLog const* log = nullptr;

  void clear(uint32_t colour);
  void fill(Rect r, int32_t radius, uint32_t colour, uint8_t alpha = 255);
  void outline(Rect r, int32_t radius, int32_t line_width, uint32_t colour);
  void ring(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, uint32_t per_mille, uint32_t colour_done,
            uint32_t colour_rest);
  void push_clip(Rect r);
  void pop_clip();

  // Text in a style at (x, y), y the top of the style's line box; cut with an ellipsis past
  // max_width. Returns the width drawn in logical units.
  int32_t text(int32_t x, int32_t y, uint8_t style, uint32_t colour, std::string_view text,
               int32_t max_width = raster::TEXT_NO_LIMIT);
  int32_t text_run(int32_t x, int32_t y, uint8_t style, std::string_view text, int32_t max_width,
                   raster::CharColour colour);
  int32_t text_width(uint8_t style, std::string_view text) const { return canvas.text_width(style, text); }
  // The advance of a text in 1/64 device pixel, for measuring a line word by word: widths in
  // logical units are rounded up and do not add, advances do.
  int64_t advance(uint8_t style, std::string_view text) const;
  int32_t to_logical(int64_t advance) const { return raster::advance_to_logical(advance, canvas.scale()); }
};

// The per-pass registries in the interface state: clickable regions (at most 320, later ones
// dropped) and context-menu targets (at most 64), both cut to the region clip while it is on;
// and the areas of selectable text and of the note box drawn in this pass.
struct Recorder {
  std::array<ui::HitRegion, ui::MAX_HITS>& hits;
  uint64_t& hit_count;
  int32_t& clip_on;
  Rect& clip;
  std::array<ui::MenuTarget, ui::MAX_MENU_TARGETS>& menu_targets;
  uint64_t& menu_target_count;
  Rect& sel_area;
  Rect& note_area;

  static Recorder of(ui::Ui& ui);

  // The rectangle a region would get: cut to the clip while it is on.
  Rect clipped(Rect r) const;
  // Records a region unless its clipped rectangle is empty or 320 exist; true when recorded.
  bool region(Rect r, Action action);
  bool menu_target(Rect r, Action action);

  // Regions recorded from here on are cut to r (a scrolled list, a capped card).
  void clip_to(Rect r);
  void unclip() { clip_on = 0; }
  struct Saved {
    int32_t on;
    Rect clip;
  };
  Saved save() const { return {clip_on, clip}; }
  void restore(Saved saved) {
    clip_on = saved.on;
    clip = saved.clip;
  }
};

// What a pass found that the state should know: applied by the frame after the pass.
struct Notes {
  bool layout_changed = false;  // draw the frame once more
  bool close_menu = false;      // the open context menu has no entries
  bool menu_placed = false;
  Rect menu_rect;
};

struct Pass {
  ui::Ui const& ui;
  host::ItemSource const& items;
  Pen pen;
  Palette const& palette;
  int32_t width;   // the window in logical units
  int32_t height;
  Recorder regions;
  Notes& notes;
  bool overlay = false;  // an overlay is being drawn: its controls show hover

  // Hover feedback shows while no sheet covers the main window, or on an overlay's controls.
  bool hover_shown() const { return ui.mode == ui::Mode::None || overlay; }
  bool pointer_in(Rect r) const;
  // The pointer lies inside r and hover feedback is shown.
  bool hovered(Rect r) const { return hover_shown() && pointer_in(r); }
};

}  // namespace kelvane::view
