#include "screen_kit/clicks.hpp"

namespace kelvane::view::testing {

namespace {

bool holds(raster::Rect r, Point p) {
  return p.x >= r.x && p.x < int64_t{r.x} + r.w && p.y >= r.y && p.y < int64_t{r.y} + r.h;
}

}  // namespace

ui::Effect press_at(ui::Ui& ui, host::ItemSource const& items, Point at, platform::RandomSource const& random) {
  // Until the interface handles input events itself, this is the part of a press that reaches
  // a region: the pointer moves there, the last recorded region holding the point wins, and a
  // region that only takes clicks for text selection lets it through.
  ui.pointer_x = at.x;
  ui.pointer_y = at.y;
  for (std::size_t i = std::min<std::size_t>(ui.hit_count, ui::MAX_HITS); i-- > 0;) {
    ui::HitRegion const& region = ui.hits[i];
    if (region.action.kind == ui::ActionKind::NoAction || !holds(region.rect, at)) continue;
    return ui.apply_action(items, region.action, random);
  }
  return ui::NO_EFFECT;
}

std::optional<ui::Effect> click_action(ui::Ui& ui, host::ItemSource const& items, ui::Action const& action,
                                       platform::RandomSource const& random) {
  auto const region = region_for(ui, action);
  if (!region) return std::nullopt;
  return press_at(ui, items, centre(region->rect), random);
}

std::unique_ptr<ui::Ui> main_window_state() {
  auto ui = ui::Ui::make(ui::Screen::Unlock, ui::Prefs{}, NOW_MS);
  ui->unlocked(VAULT_ID);
  return ui;
}

Harness::Harness(int32_t width, int32_t height, int32_t scale, FakeItems vault)
    : items(std::move(vault)), ui(main_window_state()), window(width, height, scale), log(record.log()) {}

void Harness::draw() {
  record.clear();
  window.draw(*ui, items.source(), &log);
}

ui::Effect Harness::press(Point at) {
  draw();
  return press_at(*ui, items.source(), at, random.source());
}

std::optional<ui::Effect> Harness::click(ui::Action const& action) {
  draw();
  return click_action(*ui, items.source(), action, random.source());
}

}  // namespace kelvane::view::testing
