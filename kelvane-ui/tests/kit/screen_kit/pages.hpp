// The settings-side pages (generator, Settings, agent activity) in tests and snapshots, with
// the sample lists those pages show: paired clients, grants, Vetora items and activity entries,
// all made up.
//
// Until the main window draws its pages itself, a page is drawn by draw_page_alone: the top
// bar's search field and "New item" button where the main window records them (so a test can
// see which region takes a press at the top), the content clip pushed, then the page of
// `page`. PageHarness draws its frames that way.
#pragma once
#include <optional>

#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/pass.hpp"
#include "screen_kit/clicks.hpp"

namespace kelvane::view::testing {

// The top bar's regions, the content clip, and the page the state shows (3, 4 or 5).
void draw_page_alone(Pass& pass);

// A Harness whose frames draw the page alone, through the frame's passes.
struct PageHarness : Harness {
  explicit PageHarness(int32_t width = 1120, int32_t height = 740) : Harness(width, height) {
    screen = draw_page_alone;
  }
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
