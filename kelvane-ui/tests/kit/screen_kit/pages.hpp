// The settings-side pages (generator, Settings, agent activity) in tests and snapshots, with
// the sample lists those pages show: paired clients, grants, Vetora items and activity entries,
// all made up.
//
// Until the main window draws its pages itself, a page is drawn by draw_page_alone: the top
// bar's search field and "New item" button where the main window records them (so a test can
// see which region takes a press at the top), the content clip pushed, then the page of
// `page`. PageHarness draws its frames that way and presses through the interface's input
// handling like the Harness.
#pragma once
#include <optional>

#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/pass.hpp"
#include "screen_kit/clicks.hpp"

namespace kelvane::view::testing {

// The top bar's regions, the content clip, and the page the state shows (3, 4 or 5).
void draw_page_alone(Pass& pass);

struct PageHarness : Harness {
  using Harness::Harness;

  // One pass as the frame runs it: registries reset, the page drawn alone, the toast, the
  // clamped scroll stored back.
  void draw();
  ui::Effect press(Point at);
  std::optional<ui::Effect> click(ui::Action const& action);
  std::optional<ui::Effect> click(ui::ActionKind kind) { return click(ui::Action::of(kind)); }
};

// ---- sample lists ----------------------------------------------------------------------------

void add_clients(ui::Ui& ui, std::size_t count);
// Grants ending 30 s, 2 h, 3 days from now, and one until revoked (count at most 4 here; more
// repeat them).
void add_grants(ui::Ui& ui, std::size_t count);
void add_vetora_items(ui::Ui& ui, std::size_t count, uint8_t in_use);
// Activity rows of every severity, with links, concerns, reasons, notes and results.
void add_activity(ui::Ui& ui, std::size_t count);
// Everything the agent sections and the activity page can show at once.
void fill_agent_lists(ui::Ui& ui);

}  // namespace kelvane::view::testing
