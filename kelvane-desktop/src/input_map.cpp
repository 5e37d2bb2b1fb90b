#include "kelvane/desktop/input_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kelvane/platform/shell/placement.hpp"
#include "test_seam.hpp"

namespace kelvane::main {

namespace shell = platform::shell;

uint8_t map_key(shell::Key key) {
  switch (key) {
    case shell::Key::Enter:
    case shell::Key::KeypadEnter: return 0;
    case shell::Key::Tab: return 1;
    case shell::Key::Escape: return 2;
    case shell::Key::Backspace: return 3;
    case shell::Key::Up: return 4;
    case shell::Key::Down: return 5;
    case shell::Key::PageUp: return 6;
    case shell::Key::PageDown: return 7;
    case shell::Key::Left: return 8;
    case shell::Key::Right: return 9;
    case shell::Key::Home: return 10;
    case shell::Key::End: return 11;
    case shell::Key::Delete: return 12;
    default: return KEY_TEXT;
  }
}

std::optional<uint8_t> letter_index(shell::Key key) {
  int const index = static_cast<int>(key) - static_cast<int>(shell::Key::A);
  if (index < 0 || index > 25) return std::nullopt;
  return static_cast<uint8_t>(index);
}

bool presses_count_as_persons() {
#ifdef KELVANE_TEST_SEAM
  return program_presses_count_as_person();
#else
  return false;
#endif
}

ui::InputOrigin input_origin(platform::shell::InputOrigin origin) {
  if (presses_count_as_persons()) return ui::InputOrigin::Person;
  switch (origin) {
    case shell::InputOrigin::Person: return ui::InputOrigin::Person;
    case shell::InputOrigin::Unchecked: return ui::InputOrigin::Unchecked;
    case shell::InputOrigin::Program: return ui::InputOrigin::Program;
  }
  return ui::InputOrigin::Program;
}

ui::InputEvent with_marks(ui::InputEvent input, platform::shell::Event const& event) {
  input.origin = input_origin(event.origin);
  input.pointer_by_person = presses_count_as_persons() || event.pointer_by_person;
  input.pointer_way_unseen = !input.pointer_by_person && event.pointer_way_unseen;
  // Kept where the pointer counts as the person's so far: the check of the way into the control,
  // made at the press, may still find it is not.
  input.pointer_way_unchecked = event.pointer_way_unchecked;
  return input;
}

namespace {

ui::CardSeen card_seen_of(shell::Seen seen) {
  switch (seen) {
    case shell::Seen::AsDrawn: return ui::CardSeen::AsDrawn;
    case shell::Seen::WindowOver: return ui::CardSeen::WindowOver;
    case shell::Seen::Faded: return ui::CardSeen::Faded;
    case shell::Seen::OffScreen: return ui::CardSeen::OffScreen;
    case shell::Seen::DrawnOver: return ui::CardSeen::DrawnOver;
    case shell::Seen::Uncovered: return ui::CardSeen::Uncovered;
    case shell::Seen::SeeThrough: return ui::CardSeen::SeeThrough;
    case shell::Seen::PointerChanged: return ui::CardSeen::PointerChanged;
    case shell::Seen::OpacityChanged: return ui::CardSeen::OpacityChanged;
    case shell::Seen::WindowInside: return ui::CardSeen::WindowInside;
    case shell::Seen::WindowChanged: return ui::CardSeen::WindowChanged;
    case shell::Seen::Unreadable:
    case shell::Seen::Unwatched: return ui::CardSeen::Unchecked;
  }
  return ui::CardSeen::Unchecked;
}

}  // namespace

ui::InputEvent with_card(ui::InputEvent input, shell::Seen at_press, shell::ScreenHistory const& before) {
  input.card_seen = card_seen_of(at_press);
  input.card_shown_ms = before.now == shell::Seen::AsDrawn ? before.shown_ms : 0;
  input.card_seen_before = card_seen_of(before.now != shell::Seen::AsDrawn ? before.now : before.last_other);
  return input;
}

ui::InputEvent with_checks(ui::InputEvent input, shell::Shell& shell, shell::Window const& window,
                           shell::Surface& surface, shell::Event const& press, shell::PixelRect area,
                           std::span<shell::PixelRect const> read) {
  input.control_uncovered = !shell::area_covered(shell, window, area);
  shell::PointerWay const way = shell::pointer_way_into(shell, window, area, press);
  input.pointer_by_person = way.by_person;
  input.pointer_way_unseen = way.unseen;
  input.pointer_way_unchecked = way.unchecked;
  shell::Seen const at_press = shell::screen_seen(shell, window, surface, read);
  shell::ScreenHistory const before = shell::screen_history(shell, window, read, press.server_time);
  return with_card(input, at_press, before);
}

ui::Rearmed rearmed_of(shell::CoverChange how) {
  switch (how) {
    case shell::CoverChange::WindowChanged: return ui::Rearmed::WindowChanged;
    case shell::CoverChange::BroughtToFront: return ui::Rearmed::BroughtToFront;
    case shell::CoverChange::Shaped: return ui::Rearmed::Shaped;
  }
  return ui::Rearmed::WindowChanged;
}

uint8_t ClickCounter::click(int32_t x, int32_t y, int64_t now_ms) {
  int64_t const dx = std::llabs(int64_t{x} - last_x);
  int64_t const dy = std::llabs(int64_t{y} - last_y);
  int64_t const since = now_ms - last_ms;
  bool const repeated = dx <= 4 && dy <= 4 && (count == 1 || count == 2) && since >= 0 && since <= 500;
  count = repeated ? static_cast<uint8_t>(count + 1) : 1;
  last_ms = now_ms;
  last_x = x;
  last_y = y;
  return count;
}

uint8_t zoom_for_scale(double scale) {
  double const quarters = std::round(scale * 4);
  int const clamped = std::isnan(quarters) ? 4 : static_cast<int>(std::clamp(quarters, 4.0, 16.0));
  if (clamped < 5) return 4;
  if (clamped == 5) return 5;
  if (clamped < 8) return 6;
  return 8;
}

int32_t to_logical(double physical, uint8_t zoom) {
  return shell::to_i32_saturating(physical * 4 / (zoom == 0 ? 4 : zoom));
}

int32_t wheel_delta(shell::WheelUnit unit, float vertical, uint8_t zoom) {
  float const delta =
      unit == shell::WheelUnit::Lines ? vertical * -40.0f : vertical * -4.0f / static_cast<float>(zoom == 0 ? 4 : zoom);
  return shell::to_i32_saturating(static_cast<double>(delta));
}

}  // namespace kelvane::main
