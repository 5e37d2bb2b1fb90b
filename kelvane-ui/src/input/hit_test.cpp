// Recording clickable regions and context-menu targets, finding the one under a point, and the
// positions of items among those the list shows.
#include "kelvane/ui/input.hpp"

namespace kelvane::ui {

bool contains(Rect r, int32_t x, int32_t y) {
  return int64_t{x} >= r.x && int64_t{x} < int64_t{r.x} + r.w && int64_t{y} >= r.y && int64_t{y} < int64_t{r.y} + r.h;
}

Rect clipped_region(Ui const& ui, Rect r) { return ui.hit_clip_on == 1 ? Rect::intersect(r, ui.hit_clip) : r; }

namespace {

// A region with no width or height (or a negative one) holds no point: it is never recorded,
// so it cannot use up one of the frame's places.
template <std::size_t N, class Entry>
bool record(Ui const& ui, std::array<Entry, N>& table, uint64_t& count, Rect r, Action action) {
  if (count >= N) return false;
  Rect const cut = clipped_region(ui, r);
  if (cut.w <= 0 || cut.h <= 0) return false;
  table[count++] = Entry{cut, action};
  return true;
}

}  // namespace

bool record_hit(Ui& ui, Rect r, Action action) { return record(ui, ui.hits, ui.hit_count, r, action); }

bool record_menu_target(Ui& ui, Rect r, Action action) {
  return record(ui, ui.menu_targets, ui.menu_target_count, r, action);
}

Action hit_test(std::span<HitRegion const> hits, std::size_t from, std::size_t to, int32_t x, int32_t y) {
  to = std::min(to, hits.size());
  for (std::size_t i = to; i > from; --i) {
    HitRegion const& region = hits[i - 1];
    if (region.action.kind != ActionKind::NoAction && contains(region.rect, x, y)) return region.action;
  }
  return Action::of(ActionKind::NoAction);
}

Action hit_test(Ui const& ui, int32_t x, int32_t y) { return hit_test(ui.hits, 0, ui.hit_count, x, y); }

std::optional<std::size_t> next_match(Ui const& ui, host::ItemSource const& items, std::size_t from) {
  std::size_t const count = items.len(items.context);
  ItemSearch const search = ui.item_search();
  host::SearchColumn const* const column = host::search_column_of(items);
  for (std::size_t i = from; i < count; ++i)
    if (search.matches_at(items, column, i)) return i;
  return std::nullopt;
}

std::optional<std::size_t> nth_match(Ui const& ui, host::ItemSource const& items, std::size_t n) {
  std::optional<std::size_t> at = next_match(ui, items, 0);
  for (; at && n > 0; --n) at = next_match(ui, items, *at + 1);
  return at;
}

std::optional<std::size_t> Ui::selected_match_index(host::ItemSource const& items) const {
  if (!selected_present) return std::nullopt;
  std::size_t position = 0;
  for (auto at = next_match(*this, items, 0); at; at = next_match(*this, items, *at + 1), ++position) {
    IdView id = items.item(items.context, *at).item_id;
    if (std::equal(id.begin(), id.end(), selected_id.begin())) return position;
  }
  return std::nullopt;
}

}  // namespace kelvane::ui
