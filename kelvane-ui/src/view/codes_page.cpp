// The two-step codes page: a grid of cards, one for every item with a two-step code that matches
// the search, each with the current code and, for a time-based code, its countdown. The page
// scrolls; cards outside the visible band are counted for the layout but not drawn.
#include <algorithm>

#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr int32_t CARD_GAP = 16;
constexpr int32_t CARD_HEIGHT = 140;
constexpr int32_t ROW_PITCH = 156;
constexpr int32_t GRID_X = 236;
constexpr int32_t GRID_Y = 80;

constexpr std::string_view NOTHING_MATCHES = "Nothing matches your search.";
constexpr std::string_view EMPTY_TITLE = "No two-step codes yet";
constexpr std::string_view EMPTY_TEXT =
    "A two-step code is the 6-digit number a site asks for after your password. When you turn on two-step "
    "sign-in on a site, it shows a setup key. Paste that key here and Kelvane shows the code.";
constexpr std::string_view EMPTY_BUTTON = "Add a two-step code";

bool shown_here(ui::ItemSearch const& search, host::ItemSource const& items, host::SearchColumn const* column,
                std::size_t index) {
  bool const has_code = column != nullptr ? column->has_code(index) : items.item(items.context, index).otp.has_value();
  return has_code && search.matches_at(items, column, index);
}

void draw_empty_state(Pass& pass) {
  Palette const& p = pass.palette;
  int32_t const bw = std::min(pass.width - 284, 520);
  int32_t const x0 = CONTENT_X + (pass.width - CONTENT_X - bw) / 2;
  int32_t const title_w = pass.pen.text_width(4, EMPTY_TITLE);
  pass.pen.text(x0 + std::max((bw - title_w) / 2, 16), 128, 4, p.text, EMPTY_TITLE, bw - 32);
  int32_t const h = wrapped_text(pass.pen, x0, 164, bw, 1, p.text_secondary, EMPTY_TEXT, true);
  int32_t const tw = pass.pen.text_width(2, EMPTY_BUTTON);
  button(pass, Rect{x0 + (bw - tw - 32) / 2, 164 + h + 20, tw + 32, 36}, EMPTY_BUTTON, ButtonStyle::Primary,
         Action::with_u16(ActionKind::CreateItem, static_cast<uint16_t>(item::ItemKind::TwoStepCode)));
}

void draw_card(Pass& pass, item::Item const& item, Rect card) {
  Palette const& p = pass.palette;
  Pen& pen = pass.pen;
  int32_t const x = card.x, y = card.y, cw = card.w;
  Rect const visible = Rect::intersect(card, content_area(pass));
  pen.fill(card, 16, p.surface);
  pen.outline(card, 16, 1, p.border);
  if (pass.hovered(visible)) pen.fill(card, 16, p.accent, 14);

  monogram(pen, x + 16, y + 16, 32, item.title.as_str());
  pen.text(x + 56, y + 14, 2, p.text, item.title.as_str(), cw - 128);
  pen.text(x + 56, y + 34, 0, p.text_secondary, item.otp->account.as_str(), cw - 72);

  int32_t const copy_w = pen.text_width(0, "Copy");
  pen.fill(Rect{x + cw - copy_w - 36, y + 16, copy_w + 20, 24}, 12, p.subtle);
  pen.text(x + cw - copy_w - 26, y + 20, 0, p.accent, "Copy");

  code_text(pen, x + 16, y + 72, 9, p.text, *item.otp, static_cast<int64_t>(pass.ui.now_ms));
  if (item.otp->kind == otp::OtpKind::Totp) {
    Countdown const left = countdown(*item.otp, static_cast<int64_t>(pass.ui.now_ms), p);
    int32_t const cx = x + cw - 40;
    countdown_ring(pass, left, cx, y + 92, 16, 4);
    std::string_view const seconds = left.seconds.as_str();
    pen.text(cx - pen.text_width(0, seconds) / 2, y + 114, 0, p.text_secondary, seconds);
  }

  Action const copy = Action::with_id(ActionKind::CopyCode, item.item_id);
  pass.regions.region(visible, copy);
  pass.regions.menu_target(visible, copy);
}

void draw_grid(Pass& pass, std::size_t matches) {
  ui::Ui const& ui = pass.ui;
  host::ItemSource const& items = pass.items;
  int32_t const columns = std::max((pass.width - GRID_X) / 316, 1);
  int32_t const cw = (pass.width - GRID_X - CARD_GAP * columns) / columns;
  int64_t const rows = (static_cast<int64_t>(matches) + columns - 1) / columns;
  int64_t const limit = std::max<int64_t>(ROW_PITCH * rows - pass.height + 96, 0);
  auto const scroll = static_cast<int32_t>(std::clamp<int64_t>(ui.page_scroll, 0, limit));
  pass.notes.page_scroll = scroll;

  std::size_t const count = items.len(items.context);
  int64_t k = 0;
  ui::ItemSearch const search = ui.item_search();
  host::SearchColumn const* const search_column = host::search_column_of(items);
  for (std::size_t i = 0; i < count; ++i) {
    if (!shown_here(search, items, search_column, i)) continue;
    item::Item const& item = items.item(items.context, i);
    int64_t const column = k % columns, row = k / columns;
    ++k;
    int64_t const y = GRID_Y + ROW_PITCH * row - scroll;
    if (y + CARD_HEIGHT < CONTENT_Y) continue;
    if (y > pass.height) break;
    draw_card(pass, item,
              Rect{GRID_X + static_cast<int32_t>(column) * (cw + CARD_GAP), static_cast<int32_t>(y), cw, CARD_HEIGHT});
  }
}

}  // namespace

Countdown countdown(otp::OtpParams const& params, int64_t now_ms, Palette const& palette) {
  uint64_t const ms = otp::ms_left(params, now_ms);
  uint64_t const period = params.period == 0 ? 1 : params.period;
  Countdown out{static_cast<uint32_t>(ms * 1000 / (period * 1000)), ms < 5000 ? palette.warning : palette.accent, {}};
  out.seconds.write("%llus", static_cast<unsigned long long>((ms + 999) / 1000));
  return out;
}

void countdown_ring(Pass& pass, Countdown const& left, int32_t cx, int32_t cy, int32_t radius, int32_t thickness) {
  pass.pen.ring(cx, cy, radius, thickness, left.per_mille, left.colour, pass.palette.subtle);
}

int32_t chip(Pen& pen, int32_t x, int32_t y, std::string_view text, uint32_t colour) {
  int32_t const tw = pen.text_width(0, text);
  pen.fill(Rect{x, y, tw + 20, 24}, 12, colour, 40);
  pen.text(x + 10, y + 4, 0, colour, text);
  return x + tw + 28;
}

void codes_page(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  host::ItemSource const& items = pass.items;
  std::size_t matches = 0;
  std::size_t const count = items.len(items.context);
  ui::ItemSearch const search = ui.item_search();
  host::SearchColumn const* const column = host::search_column_of(items);
  for (std::size_t i = 0; i < count; ++i)
    if (shown_here(search, items, column, i)) ++matches;

  if (matches == 0 && !ui.search.empty()) {
    int32_t const tw = pass.pen.text_width(1, NOTHING_MATCHES);
    pass.pen.text(CONTENT_X + std::max((pass.width - CONTENT_X - tw) / 2, 16), 124, 1, pass.palette.text_secondary,
                  NOTHING_MATCHES, pass.width - 252);
  } else if (matches == 0) {
    draw_empty_state(pass);
  } else {
    draw_grid(pass, matches);
  }
  pass.pen.pop_clip();
}

}  // namespace kelvane::view
