#include "screen_kit/clicks.hpp"

#include "kelvane/ui/input_event.hpp"

namespace kelvane::view::testing {

ui::Effect press_at(ui::Ui& ui, host::ItemSource const& items, Point at, platform::RandomSource const& random) {
  return ui.handle_input(items, person_press(ui, at), random);
}

ui::InputEvent person_press(ui::Ui const& ui, Point at) {
  return ui::InputEvent::press_at(at.x, at.y, 1).made_by(ui::InputOrigin::Person).made_at(ui.now_ms + ui::ARMING_MS);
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
  if (screen != nullptr) draw_with(*ui, items.source(), window, &log, screen);
  else window.draw(*ui, items.source(), &log);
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
