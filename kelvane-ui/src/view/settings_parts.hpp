// What the generator, settings and activity pages share: the page scope (regions cut to the
// content area, the content clip popped at the end), the scroll clamp, and the pieces of the
// settings column (cards, captions, 68-high rows with their dividers, toggle rows, row buttons).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/main_window.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view::parts {

// Around a page's drawing: its regions are cut to the content area, and when it is done the
// region clip is what it was and the main window's content clip is popped.
class PageScope {
 public:
  explicit PageScope(Pass& pass) : pass_(pass), saved_(pass.regions.save()) {
    pass.regions.clip_to(content_area(pass));
  }
  ~PageScope() {
    pass_.regions.restore(saved_);
    pass_.pen.pop_clip();
  }
  PageScope(PageScope const&) = delete;
  PageScope& operator=(PageScope const&) = delete;

 private:
  Pass& pass_;
  Recorder::Saved saved_;
};

// page_scroll within 0..max(content - H, 0), handed back to the state; the scroll to draw with.
inline int32_t clamp_scroll(Pass& pass, int32_t content_height) {
  int32_t const most = std::max(content_height - pass.height, 0);
  int32_t const s = std::clamp(pass.ui.page_scroll, 0, most);
  pass.notes.page_scroll = s;
  return s;
}

// ---- the settings column ---------------------------------------------------------------------

inline constexpr int32_t COLUMN_X = 252;  // the sidebar's 220 and 32
inline constexpr int32_t ROW = 68;

inline int32_t right_line(int32_t w) { return COLUMN_X + w - 20; }

inline void card(Pass& pass, Rect r) {
  pass.pen.fill(r, 16, pass.palette.surface);
  pass.pen.outline(r, 16, 1, pass.palette.border);
}

inline void caption(Pass& pass, int32_t y, std::string_view text) {
  pass.pen.text(COLUMN_X, y, 0, pass.palette.text_secondary, text);
}

// The line between two rows of a card, at the top of the lower one.
inline void divider(Pass& pass, int32_t w, int32_t top) {
  pass.pen.fill(Rect{COLUMN_X + 16, top, w - 32, 1}, 0, pass.palette.border);
}

inline Rect row_rect(int32_t w, int32_t top) { return Rect{COLUMN_X, top, w, ROW}; }

// A row with a title, an explanation and a switch; the whole row takes the click. The card is
// the one the row lies in, whose corners its hover veil follows.
inline void toggle(Pass& pass, Rect card, int32_t top, std::string_view title, std::string_view subtitle, bool on,
                   Action action) {
  Rect const row = row_rect(card.w, top);
  toggle_row(pass, pass.palette.text, pass.palette.text_secondary, row, title, subtitle, card);
  toggle_switch(pass.pen, pass.palette, COLUMN_X + card.w - 60, top + 22, on);
  pass.regions.region(row, action);
}

// A toggle row for what this system cannot do: its switch greyed out and off, the explanation
// in place of the usual one, no veil and no region.
inline void unavailable(Pass& pass, Rect card, int32_t top, std::string_view title, std::string_view why) {
  Palette const& p = pass.palette;
  pass.pen.text(COLUMN_X + 20, top + 14, 2, p.text, title, card.w - 200);
  pass.pen.text(COLUMN_X + 20, top + 36, 0, p.text_secondary, why, card.w - 200);
  toggle_switch(pass.pen, p, COLUMN_X + card.w - 60, top + 22, false, false);
}

// A row's texts without a switch or a region of its own.
inline void texts(Pass& pass, Rect card, int32_t top, std::string_view title, std::string_view subtitle) {
  toggle_row(pass, pass.palette.text, pass.palette.text_secondary, row_rect(card.w, top), title, subtitle, card);
}

// A secondary button 36 high ending at the right line, its width the label's and 32.
inline void row_button(Pass& pass, int32_t w, int32_t top, std::string_view label, Action action) {
  int32_t const bw = pass.pen.text_width(2, label) + 32;
  button(pass, Rect{right_line(w) - bw, top + 16, bw, 36}, label, ButtonStyle::Secondary, action);
}

}  // namespace kelvane::view::parts
