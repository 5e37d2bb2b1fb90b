// The password health page: the four counts of the health report, how many passwords were
// checked, and a list card with every item that has a problem, each with its warning chips. It
// looks at every item whatever the search says, and scrolls.
#include <algorithm>
#include <array>

#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr int32_t COLUMN_X = 252;
constexpr int32_t ROW_HEIGHT = 56;
constexpr int32_t LIST_TOP = 300;

bool has_problem(health::HealthFlags const& f) {
  return f.weak != 0 || f.reused != 0 || f.no_code != 0 || f.expiring_soon != 0 || f.expired != 0;
}

void draw_counts(Pass& pass, health::HealthReport const& summary, int32_t cw, int32_t s) {
  Palette const& p = pass.palette;
  struct Card {
    uint64_t count;
    std::string_view label;
  };
  std::array<Card, 4> const cards = {Card{summary.weak, "Weak passwords"}, Card{summary.reused, "Reused passwords"},
                                     Card{summary.no_code, "Without a code"},
                                     Card{summary.expiring, "Keys expiring soon"}};
  int32_t const w4 = (cw - 48) / 4;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    int32_t const x = COLUMN_X + static_cast<int32_t>(i) * (w4 + 16);
    Rect const card{x, 148 - s, w4, 96};
    pass.pen.fill(card, 16, p.surface);
    pass.pen.outline(card, 16, 1, p.border);
    pass.pen.text(x + 20, 162 - s, 6, cards[i].count != 0 ? p.warning : p.success,
                  ui::u64_text32(cards[i].count).as_str());
    pass.pen.text(x + 20, 206 - s, 1, p.text_secondary, cards[i].label, w4 - 40);
  }
  FixedText<96> checked(ui::u64_text32(summary.checked).as_str());
  checked.push_str(summary.checked == 1 ? " password checked on this device." : " passwords checked on this device.");
  pass.pen.text(COLUMN_X, 260 - s, 1, p.text_secondary, checked.as_str());
}

void draw_row(Pass& pass, item::Item const& item, health::HealthFlags const& f, Rect list, int32_t y) {
  int32_t const cw = list.w;
  Palette const& p = pass.palette;
  Pen& pen = pass.pen;
  Rect const row{COLUMN_X, y, cw, ROW_HEIGHT};
  Rect const visible = Rect::intersect(row, content_area(pass));
  if (pass.hovered(visible)) row_veil(pen, row, list, p.text, 10);
  monogram(pen, 268, y + 12, 32, item.title.as_str());
  // Cut 12 short of the chips, so that a long title's ellipsis keeps clear of the first one.
  pen.text(312, y + 8, 2, p.text, item.title.as_str(), cw / 2 - 72);
  pen.text(312, y + 30, 0, p.text_secondary, ui::item_subtitle(item), cw / 2 - 72);

  struct Flagged {
    uint8_t flag;
    std::string_view text;
    uint32_t colour;
  };
  std::array<Flagged, 5> const chips = {Flagged{f.expired, "Expired", p.danger},
                                        Flagged{f.expiring_soon, "Expires soon", p.warning},
                                        Flagged{f.weak, "Weak password", p.warning},
                                        Flagged{f.reused, "Reused password", p.warning},
                                        Flagged{f.no_code, "No code set up", p.text_secondary}};
  // In a narrow window the chips would run past the list card's edge: they are cut at it.
  pen.push_clip(Rect::inset(row, 1));
  int32_t x = COLUMN_X + cw / 2;
  for (Flagged const& c : chips)
    if (c.flag != 0) x = chip(pen, x, y + 16, c.text, c.colour);
  pen.pop_clip();

  pass.regions.region(visible, Action::with_id(ActionKind::ShowItem, item.item_id));
}

}  // namespace

void health_page(Pass& pass) {
  Palette const& p = pass.palette;
  host::ItemSource const& items = pass.items;
  int32_t const cw = std::min(pass.width - 284, 880);
  std::size_t const count = items.len(items.context);
  int64_t problems = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (has_problem(items.health_flags(items.context, i))) ++problems;

  int64_t const limit = std::max<int64_t>(ROW_HEIGHT * problems - pass.height + 348, 0);
  auto const s = static_cast<int32_t>(std::clamp<int64_t>(pass.ui.page_scroll, 0, limit));
  pass.notes.page_scroll = s;

  pass.pen.text(COLUMN_X, 92 - s, 6, p.text, "Password health");
  draw_counts(pass, items.health_summary(items.context), cw, s);

  if (problems == 0) {
    pass.pen.text(COLUMN_X, LIST_TOP - s, 4, p.success, "Every password looks good.");
  } else {
    Rect const list{COLUMN_X, LIST_TOP - s, cw, static_cast<int32_t>(ROW_HEIGHT * problems)};
    pass.pen.fill(list, 16, p.surface);
    pass.pen.outline(list, 16, 1, p.border);
    int64_t j = 0;
    for (std::size_t i = 0; i < count; ++i) {
      health::HealthFlags const f = items.health_flags(items.context, i);
      if (!has_problem(f)) continue;
      int64_t const y = LIST_TOP - s + ROW_HEIGHT * j++;
      if (y + ROW_HEIGHT < CONTENT_Y) continue;
      if (y > pass.height) break;
      draw_row(pass, items.item(items.context, i), f, list, static_cast<int32_t>(y));
    }
  }
  pass.pen.pop_clip();
}

}  // namespace kelvane::view
