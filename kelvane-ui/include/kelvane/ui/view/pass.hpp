// One drawing pass: what every view is handed. A view is a function of the interface state
// (read only) and this context; it draws through the Pen, records clickable regions and
// context-menu targets through the Recorder, and hands layout findings back in Notes, which the
// frame applies to the state after the pass. Nothing here allocates.
//
// Views draw only through the Pen (never the Canvas itself), so a test's DrawLog sees every
// shape and text.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/draw_log.hpp"
#include "kelvane/ui/view/frame_digest.hpp"
#include "kelvane/ui/view/palette.hpp"

namespace kelvane::view {

using raster::Rect;
using ui::Action;
using ui::ActionKind;

// The scales the font table has faces for; drawing refuses every other one before it divides.
constexpr bool drawable_scale(int32_t scale) { return scale == 4 || scale == 5 || scale == 6 || scale == 8; }

// Where the texts of a card were drawn, as far as the clip let them show, for the toast to keep
// clear of. More than the array holds: the last box holds the rest.
struct TextBoxes {
  std::array<Rect, 96> boxes{};
  std::size_t count = 0;
  void add(Rect box);
};

// Drawing on the canvas, each call reported to the log and added to the digest when there is
// one. A dry pen measures and reports but leaves every pixel as it is: a pass drawn with it finds
// out what a frame would draw.
struct Pen {
  raster::Canvas& canvas;
  DrawLog const* log = nullptr;
  FrameDigest* digest = nullptr;
  bool dry = false;
  // Where every text drawn goes while it is set (an overlay card's, from its frame on).
  TextBoxes* texts = nullptr;

  void clear(uint32_t colour);
  void fill(Rect r, int32_t radius, uint32_t colour, uint8_t alpha = 255);
  // fill(r, 0, colour, alpha) then fill(card, card_radius, card_colour), drawn and reported as
  // those two, without blending the pixels the card covers anyway.
  void veil_with_card(Rect r, uint32_t colour, uint8_t alpha, Rect card, int32_t card_radius, uint32_t card_colour);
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

  void report(DrawnShape const& shape) const;
  void report(DrawnText const& text) const;
  // Adds a text's line box, as far as the clip shows it, to `texts` when set.
  void note_text(int32_t x, int32_t y, uint8_t style, int32_t width) const;
  bool watched() const { return log != nullptr || digest != nullptr; }
};

struct Pass;

// Note lines and the note box record their lines, regions and areas into the state as they
// draw; a view reaches them only through these. They draw on the canvas directly, outside the
// draw log: a test checks them by the lines they record and by pixels.
void note_line(Pass& pass, uint32_t text_colour, std::string_view note, std::size_t start, std::size_t end, int32_t x,
               int32_t y, bool code);
void note_box(Pass& pass, Rect rect);

// The per-pass registries of the interface state: clickable regions (at most 320, later ones
// dropped) and context-menu targets (at most 64), both cut to the region clip while it is on;
// the areas of selectable text and of the note box. Regions are recorded by the input code's
// own routine, so what is recorded is exactly what a click can find.
class Recorder {
 public:
  explicit Recorder(ui::Ui& ui) : ui_(ui) {}

  // The rectangle a region would get: cut to the clip while it is on.
  Rect clipped(Rect r) const;
  // Records a region unless its clipped rectangle is empty or 320 exist; true when recorded.
  bool region(Rect r, Action action);
  bool menu_target(Rect r, Action action);

  // Regions recorded from here on are cut to r (a scrolled list, a capped card).
  void clip_to(Rect r);
  void unclip();
  struct Saved {
    int32_t on;
    Rect clip;
  };
  Saved save() const;
  void restore(Saved saved);

  // An overlay covers the window: what lies behind it no longer takes context clicks, and no
  // text behind it stays selectable.
  void drop_menu_targets();
  void drop_selectable_area();

  // The note view of the item detail: its lines are recorded anew each pass, its selection
  // belongs to the item shown (another item's is dropped, ends past the note are pulled back to
  // a character boundary inside it), and presses inside its box select text.
  void start_text_runs();
  void own_note_selection(IdView item, std::string_view note);
  void selectable_area(Rect r);

 private:
  ui::Ui& ui_;
  friend void note_line(Pass&, uint32_t, std::string_view, std::size_t, std::size_t, int32_t, int32_t, bool);
  friend void note_box(Pass&, Rect);
};

// What a pass found that the state should know: applied by the frame after the pass.
struct Notes {
  bool layout_changed = false;  // draw the frame once more
  bool close_menu = false;      // the open context menu has no entries
  bool menu_placed = false;
  Rect menu_rect;
  // A page's scroll offset after its clamp.
  std::optional<int32_t> page_scroll;
  // The item editor: its scroll after the clamp (and after scrolling to the focused field), the
  // content height it measured, the Tab move it has scrolled for, and where the field of the
  // open date picker lies.
  std::optional<int32_t> editor_scroll;
  std::optional<int32_t> editor_content_height;
  bool scroll_to_focus_done = false;
  std::optional<Rect> cal_rect;
  // The detail pane's scroll pulled back to its limit; the item list consumed the request to
  // show the selected row.
  std::optional<int32_t> detail_scroll;
  bool scroll_to_selected_done = false;
  // A new walk over the vault to keep; the first row the item list drew (its place among the
  // matches, its index in the source), for the walk kept.
  std::optional<ui::WalkMemo> walk_memo;
  std::optional<std::pair<std::size_t, std::size_t>> first_row;
  // The approval card's scroll pulled back within its content.
  std::optional<int32_t> approval_scroll;
  // Where the overlay card drawn last (on top) stands.
  std::optional<Rect> overlay_card;
  // What the owner reads the shown item's Copy and Show by (ui.item_parts).
  std::optional<ui::ItemParts> item_parts;
  // Whether the card on top keeps room for the toast from the next pass on (ui.toast_in_card).
  std::optional<bool> toast_in_card;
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
  // Where the first overlay's regions begin among the pass's regions (its veil); SIZE_MAX while
  // no overlay is drawn. The toast keeps clear of every control recorded from there on.
  std::size_t overlay_first_hit = SIZE_MAX;
  // Every text of the card drawn last (on top), and of a menu over it: what the card says, which
  // the toast keeps clear of, so the owner can always read what the card asks. Where no card is
  // drawn, the texts of the item's detail, which the toast of a refused Copy or Show keeps clear of.
  TextBoxes card_texts{};
  // Where that card holds what it says and its buttons, when it can keep room for the toast above
  // its buttons (it asked toast_room): the toast stands beside it, or in that room, never within
  // it elsewhere. And the room it kept, where no place beside it could hold the toast; each empty
  // where there is none.
  Rect toast_card{};
  Rect toast_slot{};

  // Hover feedback shows while no sheet covers the main window, or on an overlay's controls.
  bool hover_shown() const { return ui.mode == ui::Mode::None || overlay; }
  bool pointer_in(Rect r) const;
  // The pointer lies inside r and hover feedback is shown.
  bool hovered(Rect r) const { return hover_shown() && pointer_in(r); }
};

}  // namespace kelvane::view
