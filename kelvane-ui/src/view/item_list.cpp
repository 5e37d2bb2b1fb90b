// The item list of the All items page: the items the search lets through, in the vault's own
// order, 56 units a row, scrolled by page_scroll. Every frame clamps the scroll (a list that
// shrinks scrolls back by itself) and, when asked, scrolls just far enough to show the
// selected row. Rows outside the visible band are counted but not drawn; a row half under the
// top bar takes clicks only on its visible part.
#include <algorithm>

#include "kelvane/ui/view/main_window.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr int32_t PANE_X = 220;
constexpr int32_t PANE_WIDTH = 320;
constexpr int32_t ROW_STEP = 56;

bool is_selected(ui::Ui const& ui, item::Item const& item) {
  return ui.selected_present && std::equal(ui.selected_id.begin(), ui.selected_id.end(), item.item_id.begin());
}

// A text centred in the pane, at least 16 in from its left edge.
int32_t centred_x(Pass& pass, uint8_t style, std::string_view text) {
  return PANE_X + std::max((PANE_WIDTH - pass.pen.text_width(style, text)) / 2, 16);
}

void draw_empty_vault(Pass& pass) {
  Palette const& p = pass.palette;
  int32_t const middle = (pass.height - 64) / 2;
  constexpr std::string_view TITLE = "No items yet";
  pass.pen.text(centred_x(pass, 4, TITLE), middle + 24, 4, p.text, TITLE, 288);
  wrapped_text(pass.pen, 252, middle + 56, 256, 1, p.text_secondary,
               "Select New item to save a sign-in, an API key, a two-step code or a private note.", true);
}

// The scroll position of this frame: moved to show the selected row when asked, then clamped
// so the last row ends 8 above the window's bottom at most.
int32_t list_scroll(Pass& pass, VaultWalk const& matches) {
  int64_t s = pass.ui.page_scroll;
  int64_t const h = pass.height;
  if (pass.ui.scroll_to_selected) {
    pass.notes.scroll_to_selected_done = true;
    if (matches.selected_match) {
      int64_t const top = ROW_STEP * static_cast<int64_t>(*matches.selected_match);
      if (top + 8 < s) s = top;
      else if (top + 64 > s + (h - 64)) s = top + 136 - h;
    }
  }
  int64_t const limit = std::max<int64_t>(ROW_STEP * static_cast<int64_t>(matches.matches) - h + 80, 0);
  s = s < 0 ? 0 : std::min(s, limit);
  return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

void draw_row(Pass& pass, Rect pane, item::Item const& item, health::HealthFlags flags, int32_t y) {
  Palette const& p = pass.palette;
  Rect const row{228, y, 304, 52};
  Rect const visible = Rect::intersect(row, pane);
  if (is_selected(pass.ui, item)) pass.pen.fill(row, 6, p.subtle);
  else if (pass.hovered(visible)) pass.pen.fill(row, 6, p.text, 12);

  std::string_view const title = item.title.as_str();
  monogram(pass.pen, 236, y + 10, 32, title);
  bool const warned = flags.weak != 0 || flags.reused != 0;
  pass.pen.text(280, y + 7, 2, p.text, title, warned ? 228 : 244);
  pass.pen.text(280, y + 28, 0, p.text_secondary, ui::item_subtitle(item), 244);
  if (warned) pass.pen.fill(Rect{514, y + 13, 8, 8}, 4, p.warning);

  IdView const id = item.item_id;
  pass.regions.region(row, Action::with_id(ActionKind::SelectItem, id));
  pass.regions.menu_target(row, Action::with_id(ActionKind::MenuItemDetail, id));
}

void draw_rows(Pass& pass, Rect pane, int32_t s, VaultWalk const& walk) {
  host::ItemSource const& items = pass.items;
  std::size_t const n = items.len(items.context);
  pass.pen.push_clip(pane);
  Recorder::Saved const saved = pass.regions.save();
  pass.regions.clip_to(pane);
  int64_t k = 0;
  std::size_t i = 0;
  // When the first row an earlier frame drew over the same walk lies at or above this frame's
  // first row (the row before it is out of sight), the rows are looked for from there rather
  // than from the top of a long list.
  ui::WalkMemo const& memo = pass.ui.walk_memo;
  if (walk.from_earlier && ROW_STEP * (static_cast<int64_t>(memo.first_row_match) - 1) - s + 72 < 8) {
    k = static_cast<int64_t>(memo.first_row_match);
    i = memo.first_row_index;
  }
  ui::ItemSearch const search = pass.ui.item_search();
  host::SearchColumn const* const column = host::search_column_of(items);
  bool first = true;
  for (; i < n; ++i) {
    if (!search.matches_at(items, column, i)) continue;
    int64_t const y = ROW_STEP * k - s + 72;
    ++k;
    if (y < 8) continue;
    if (y > pass.height) break;  // every later row lies further down
    if (first && walk.kept) pass.notes.first_row.emplace(static_cast<std::size_t>(k - 1), i);
    first = false;
    draw_row(pass, pane, items.item(items.context, i), items.health_flags(items.context, i), static_cast<int32_t>(y));
  }
  pass.regions.restore(saved);
  pass.pen.pop_clip();
}

}  // namespace

Rect list_pane(Pass const& pass) { return Rect{PANE_X, 64, PANE_WIDTH, pass.height - 64}; }

void item_list(Pass& pass, VaultWalk const& walk) {
  Palette const& p = pass.palette;
  Rect const pane = list_pane(pass);
  pass.pen.fill(pane, 0, p.surface);
  pass.pen.fill(Rect{539, 64, 1, pass.height - 64}, 0, p.border);

  if (walk.all == 0) {
    draw_empty_vault(pass);
    return;
  }
  if (walk.matches == 0) {
    constexpr std::string_view NOTHING = "Nothing matches your search.";
    pass.pen.text(centred_x(pass, 1, NOTHING), 104, 1, p.text_secondary, NOTHING, 288);
    return;
  }
  int32_t const s = list_scroll(pass, walk);
  pass.notes.page_scroll = s;
  draw_rows(pass, pane, s, walk);
}

}  // namespace kelvane::view
