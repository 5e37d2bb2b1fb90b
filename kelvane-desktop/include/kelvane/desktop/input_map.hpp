// Window input as the interface takes it: the key codes of the window shell's keys, repeated
// clicks, positions in logical units at the window's zoom, and wheel steps.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "kelvane/platform/shell/events.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/records.hpp"

namespace kelvane::main {

// The interface's key codes 0..12 (Enter .. Delete); KEY_CTRL_LETTER is made from a letter
// with Ctrl, never by map_key; KEY_TEXT means the key's text is sent as characters instead.
inline constexpr uint8_t KEY_CTRL_LETTER = 13;
inline constexpr uint8_t KEY_TEXT = 14;

uint8_t map_key(platform::shell::Key key);
// 0..25 for the keys A..Z (by position), none for the others.
std::optional<uint8_t> letter_index(platform::shell::Key key);

// Who made a press, as the shell told it. Only a test build may count a program's press as the
// person's, and only when the test that drives it through XTEST asks (test_seam.hpp).
ui::InputOrigin input_origin(platform::shell::InputOrigin origin);
// The same allowance: every press counts as the person's in every respect (their device, their
// pointer, nothing over the control). Always false in the program people run.
bool presses_count_as_persons();
// A press or click as the shell marked it: who made it, and whether the person's hand brought
// the pointer there.
ui::InputEvent with_marks(ui::InputEvent input, platform::shell::Event const& event);
// What the screen showed of a card, in the interface's terms: at the press (`at_press`), and how
// long before it had shown the card as drawn (`before`, taken ahead of the press's own reading).
ui::InputEvent with_card(ui::InputEvent input, platform::shell::Seen at_press,
                         platform::shell::ScreenHistory const& before);
// Why the controls wait their arming time again, in the interface's terms.
ui::Rearmed rearmed_of(platform::shell::CoverChange how);
// A press on a control only the owner may press, in `area` of the window, with what the window
// system says of it: whether another window lies over the control, the pointer's way into it
// (pointer_way_into), and what the screen shows of the parts the owner reads the control by
// (`read`) at the press, and has shown before it (asked as of the press, so a press the watch's
// looks did not reach does not count). The main window's cards and pages and the sign-in bar's
// Fill are checked alike.
ui::InputEvent with_checks(ui::InputEvent input, platform::shell::Shell& shell, platform::shell::Window const& window,
                           platform::shell::Surface& surface, platform::shell::Event const& press,
                           platform::shell::PixelRect area, std::span<platform::shell::PixelRect const> read);

// How long the sign-in bar's Fill must have shown the same sign-in in the same place before it
// takes a press, as the interface's controls that disclose a secret.
inline constexpr int64_t FILL_ARMING_MS = static_cast<int64_t>(ui::ARMING_MS);

// Repeated presses of the left button: within 4 logical units each way and 500 ms of the last
// press, the count goes on to 2 and 3; anything else starts again at 1.
struct ClickCounter {
  int64_t last_ms = 0;
  int32_t last_x = 0;
  int32_t last_y = 0;
  uint8_t count = 0;

  uint8_t click(int32_t x, int32_t y, int64_t now_ms);
};

// The window's scale in quarter steps: round(scale x 4), clamped to 4..16, then 4, 5, 6 or 8.
uint8_t zoom_for_scale(double scale);

// A physical coordinate in logical units: x * 4 / zoom, saturating, NaN giving 0.
int32_t to_logical(double physical, uint8_t zoom);

// The wheel's vertical steps as the interface's delta: -40 per line, -4 per pixel at zoom 4
// (pixels * -4 / zoom); positive scrolls down.
int32_t wheel_delta(platform::shell::WheelUnit unit, float vertical, uint8_t zoom);

}  // namespace kelvane::main
