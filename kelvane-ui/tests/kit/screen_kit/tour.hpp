// A scripted tour through every screen, driven the way the owner drives the program: from the
// first run through creating the vault, saving the Secret Key, locking and unlocking, to the main
// window's pages (items, codes, health, generator, Settings at the top, middle and bottom of its
// scroll, agent activity), the editor, the dialogs, the agent prompts, the close question and the
// sign-in bar. Every step acts through input (presses on recorded regions, typing, the wheel,
// the close request) and, where the interface hands back an effect, the tour carries it out as
// the desktop program would (the new vault's Secret Key, unlocking, saving, deleting, loading
// the activity list), so a step says whether the control it needs was drawn and answered.
// The tour test walks it at every scale drawing takes; the snapshot program writes its pictures.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "kelvane/ui/bar.hpp"
#include "screen_kit/clicks.hpp"

namespace kelvane::view::testing {

// The tour's windows and the state the desktop program would keep: the main window through the
// Harness, and the sign-in bar's state and window when a step shows the bar.
struct TourState {
  Harness h;
  bool dark;
  bar::BarState bar;
  std::unique_ptr<Window> bar_window;  // set while the tour is on the sign-in bar

  TourState(int32_t scale, bool dark);

  // Typing and the wheel, as the desktop program hands them to the interface.
  ui::Effect send(ui::InputEvent const& event);
  void type(std::string_view text);
  uint64_t now_ms = NOW_MS;
  // Draws what the step shows: the main window, or the bar when bar_window is set.
  void draw();
  bool on_bar() const { return bar_window != nullptr; }
};

struct TourStep {
  std::string_view name;
  bool (*act)(TourState& tour);  // false: the control the step needs was not drawn or did not answer
};

// Takes one step: a few seconds pass (a toast of the step before has gone), then the step acts.
bool take(TourState& tour, TourStep const& step);

// The main window's size on the tour.
inline constexpr int32_t TOUR_WIDTH = 1120;
inline constexpr int32_t TOUR_HEIGHT = 740;

std::span<TourStep const> tour();

}  // namespace kelvane::view::testing
