// Clicking as the owner does: a press at a point goes through the interface's input handling,
// and a click "on an action" finds the region the last pass recorded for that action and
// presses at its centre, so a test never hard-codes where a button is.
//
// The Harness bundles what a screen test needs: the sample vault, the interface state on the
// main window of an unlocked vault, a window, and a draw record watching every frame.
#pragma once
#include <memory>
#include <optional>

#include "kelvane/support/random.hpp"
#include "kelvane/ui/ui.hpp"
#include "screen_kit/draw_record.hpp"
#include "screen_kit/fake_items.hpp"
#include "screen_kit/regions.hpp"
#include "screen_kit/stand_in.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view::testing {

// A press (a single click, input event kind 5) at a logical point, made by the owner's own
// mouse, handed to the interface's input handling as the desktop program hands it; the effect
// the interface answers with.
ui::Effect press_at(ui::Ui& ui, host::ItemSource const& items, Point at, platform::RandomSource const& random);
// That press as an event: the owner's device, the owner's pointer, nothing over the window, and
// made ARMING_MS after the last tick, as a person who looked at the window before pressing makes
// it (a control drawn since that tick has stood long enough to take it).
ui::InputEvent person_press(ui::Ui const& ui, Point at);

// Presses at the centre of the last region recorded for the action; none when the last pass
// recorded no such region.
std::optional<ui::Effect> click_action(ui::Ui& ui, host::ItemSource const& items, ui::Action const& action,
                                       platform::RandomSource const& random);

// The interface state as the desktop program builds it, on the main window of an unlocked vault.
std::unique_ptr<ui::Ui> main_window_state();

struct Harness {
  FakeItems items;
  std::unique_ptr<ui::Ui> ui;
  Window window;
  DrawRecord record;
  DrawLog log;
  support::DeterministicRandom random;
  // When set, drawn in place of the screen dispatch (see stand_in.hpp).
  ScreenRoutine screen = nullptr;

  explicit Harness(int32_t width = 1120, int32_t height = 740, int32_t scale = 4,
                   FakeItems vault = FakeItems::sample());
  Harness(Harness const&) = delete;
  Harness& operator=(Harness const&) = delete;

  // A whole frame with the record watching (the record then holds its last pass).
  void draw();
  // Draws a frame, then presses at a point or on the action's region, as the owner would after
  // looking at the window.
  ui::Effect press(Point at);
  std::optional<ui::Effect> click(ui::Action const& action);
  std::optional<ui::Effect> click(ui::ActionKind kind) { return click(ui::Action::of(kind)); }
  std::string regions() const { return dump_regions(*ui); }
};

}  // namespace kelvane::view::testing
