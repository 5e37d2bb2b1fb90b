// The settings-side pages (generator, Settings, agent activity) in tests and snapshots, with
// the sample lists those pages show: paired clients, grants, Vetora items and activity entries,
// all made up.
#pragma once
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/pass.hpp"
#include "screen_kit/clicks.hpp"

namespace kelvane::view::testing {

// A Harness on one of these pages: the whole main window drawn through the frame, the sidebar
// and the top bar with their regions recorded before the page's.
struct PageHarness : Harness {
  using Harness::Harness;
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
