// The catalogue of named states: each a window size and a way to set the interface (or the
// sign-in bar) up, drawn by the snapshot program in both appearances at scales 4 and 8 and
// compared pixel for pixel with committed pictures by the golden tests. Each area of screens
// adds its own list in its own file and names it in all_states().
#pragma once
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kelvane/ui/bar.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/pass.hpp"
#include "screen_kit/fake_items.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view::testing {

struct NamedState {
  std::string_view name;
  int32_t width;   // logical window size
  int32_t height;
  // Sets up the interface state, which starts on the main window of the sample vault.
  void (*setup)(ui::Ui& ui, FakeItems const& items);
  // When set, a sheet drawn in one pass in place of the frame (the widget kit on its own).
  void (*sheet)(Pass& pass) = nullptr;
  // When set, drawn through the frame's passes in place of the screen dispatch (stand_in.hpp).
  void (*screen)(Pass& pass) = nullptr;
  // When set, the vault drawn in place of the sample.
  FakeItems (*vault)() = nullptr;
};

struct NamedBarState {
  std::string_view name;
  int32_t height;  // the bar is always 560 wide
  void (*setup)(bar::BarState& state);
};

std::span<NamedState const> overlay_states();  // frame overlays
std::span<NamedState const> widget_states();   // the widget kit and the editable field
std::span<NamedBarState const> bar_states();
std::span<NamedState const> page_states();    // the two-step codes and password health pages
std::span<NamedState const> editor_states();  // the item editor and its calendar
std::span<NamedState const> dialog_states();  // the main window's dialogs
std::span<NamedState const> pre_unlock_states();   // the cards before the vault is open
std::span<NamedState const> main_window_states();  // the All items page: list and detail
std::span<NamedState const> settings_states();     // generator, Settings, agent activity

// Every state of every area, in catalogue order.
std::vector<NamedState> all_states();
NamedState const* find_state(std::string_view name);
NamedBarState const* find_bar_state(std::string_view name);

// Draws a state into a window of its size, in the dark or light appearance whatever the state
// chose; the interface state it drew is handed back for region checks.
std::unique_ptr<ui::Ui> render(NamedState const& state, FakeItems const& items, Window& window, bool dark,
                               DrawLog const* log = nullptr);
bar::BarState render(NamedBarState const& state, Window& window, bool dark, DrawLog const* log = nullptr);

// The agent prompts the overlay states use, with made-up names and places.
ui::ApprovalPrompt sample_approval();
ui::AgentNotice sample_pairing();
ui::AgentRequestCard sample_verification();

}  // namespace kelvane::view::testing
