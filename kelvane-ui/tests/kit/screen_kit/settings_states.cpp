// Named states of the generator, Settings and agent activity pages: each at the top, the middle
// and the bottom of its scroll, and the variants their rows and cards take with the state (sync
// on, off and running with a status line; Windows Hello available or not; no tray; empty lists; Vetora
// without an item; an open activity row with an error; filters that match nothing; a narrow
// window whose chips wrap).
#include <array>

#include "screen_kit/pages.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::Page;
using ui::Ui;

constexpr int32_t BOTTOM = 1'000'000;  // pulled back to the page's largest scroll

void generator(Ui& ui, FakeItems const&) {
  ui.page = Page::Generator;
  ui.generated.set("q7#Vx2!mR9t&Lp4zK8wN@e3J");
}

void generator_middle(Ui& ui, FakeItems const& items) {
  generator(ui, items);
  ui.page_scroll = 104;
  ui.gen_symbols = false;
  ui.gen_avoid_lookalikes = true;
  ui.pointer_x = 500;  // over the "Digits" row
  ui.pointer_y = 400 - 104 + 10;
}

void generator_bottom(Ui& ui, FakeItems const& items) {
  generator(ui, items);
  ui.page_scroll = BOTTOM;
  ui.gen_length = 8;
  ui.generated.set("aB3$kL9!");
}

void generator_empty(Ui& ui, FakeItems const&) { ui.page = Page::Generator; }

void settings(Ui& ui, FakeItems const&) {
  ui.page = Page::Settings;
  ui.sync_on = true;
  ui.sync_last = static_cast<uint64_t>(NOW_S - 300);
  ui.server_label.set("sync.example.com");
  ui.sign_in_start = ui::SignInStart::Available;
  fill_agent_lists(ui);
}

void settings_middle(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  ui.page_scroll = 900;
}

void settings_bottom(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  ui.page_scroll = BOTTOM;
  ui.prefs.appearance = ui::Appearance::Dark;
}

// On a desktop without a tray, scrolled to "Running in the background", where keeping running
// minimises the window.
void settings_no_tray(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  ui.tray_icon = false;
  ui.prefs.on_close = ui::OnClose::KeepRunning;
  ui.page_scroll = 520;
}

// Sync off, no paired client, no grant, Vetora off, sign-in screens not noticed.
void settings_empty(Ui& ui, FakeItems const&) {
  ui.page = Page::Settings;
  ui.server_label.set("sync.example.com");
  ui.sign_in_start = ui::SignInStart::Available;
  ui.prefs.notice_sign_in_screens = false;
  ui.prefs.on_close = ui::OnClose::Quit;
}

// As a copy started by `make run` finds itself: no sync server, run from its build folder, on
// X11 (no capture exclusion), with the preferences still on from an earlier run.
void settings_no_server(Ui& ui, FakeItems const&) {
  ui.page = Page::Settings;
  ui.sign_in_start = ui::SignInStart::BuildFolder;
  ui.prefs.hide_from_capture = true;
  ui.prefs.start_at_sign_in = true;
}

void settings_sync_running(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  ui.sync_running = true;
  ui.sync_via_ovix = true;
  ui.sync_status.set("The last sync couldn't reach sync.example.com. Kelvane tries again in 5 minutes.");
  ui.pointer_x = 600;  // over the middle Privacy row
  ui.pointer_y = 398;
}

void settings_hello(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  ui.hello_available = true;
  ui.quick_unlock_on = true;
  ui.capture_exclusion_available = true;
  ui.page_scroll = 250;
}

// Windows Hello unlock still on where Windows Hello is no longer available.
void settings_hello_gone(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  ui.quick_unlock_on = true;
  ui.page_scroll = 250;
}

void settings_agents(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  add_clients(ui, 8);
  add_grants(ui, 6);
  ui.agent_grant_until[5] = static_cast<uint64_t>(NOW_S);  // ends this second
  ui.page_scroll = 1000;
}

void settings_vetora_no_item(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  add_vetora_items(ui, 0, ui::NO_ENTRY);
  ui.reporter_status.set("Reporting waits for its settings item.");
  ui.reporter_warning = true;
  ui.page_scroll = 1300;
}

void settings_vetora_items(Ui& ui, FakeItems const& items) {
  settings(ui, items);
  add_vetora_items(ui, 7, 1);
  ui.page_scroll = 1400;
}

void activity(Ui& ui, FakeItems const&) {
  ui.page = Page::Activity;
  add_activity(ui, 35);
  ui.activity_open = 1;
  ui.concern_text.set("Ask before cleaning caches");
}

void activity_middle(Ui& ui, FakeItems const& items) {
  activity(ui, items);
  ui.page_scroll = 700;
}

void activity_bottom(Ui& ui, FakeItems const& items) {
  activity(ui, items);
  ui.activity_open = 19;
  ui.link_text.set("not a link");
  ui.concern_error.set("Give a ticket key like OTH-2151, or an address that starts with https://.");
  ui.focus_field = ui::FieldId::Link;
  ui.page_scroll = BOTTOM;
}

void activity_empty(Ui& ui, FakeItems const&) { ui.page = Page::Activity; }

void activity_filtered(Ui& ui, FakeItems const&) {
  ui.page = Page::Activity;
  ui.activity_severity = 3;
  ui.activity_agent_count = 2;
  ui.activity_agents[0].set("Desk assistant");
  ui.activity_agents[1].set("A helper whose name is far too long to fit on one chip of the filter line");
  ui.activity_agent = 1;
}

void activity_narrow(Ui& ui, FakeItems const& items) {
  activity(ui, items);
  ui.activity_open = 0;
  ui.activity_severity = 2;
}

constexpr std::array<NamedState, 24> STATES = {{
    {"generator", 1120, 740, generator},
    {"generator-top", 900, 420, generator},
    {"generator-middle", 900, 420, generator_middle},
    {"generator-bottom", 900, 420, generator_bottom},
    {"generator-empty", 800, 600, generator_empty},
    {"settings-top", 1120, 740, settings},
    {"settings-middle", 1120, 740, settings_middle},
    {"settings-bottom", 1120, 740, settings_bottom},
    {"settings-empty", 900, 740, settings_empty},
    {"settings-no-server", 900, 760, settings_no_server},
    {"settings-sync-running", 1120, 740, settings_sync_running},
    {"settings-no-tray", 1120, 740, settings_no_tray},
    {"settings-no-tray-smallest", 900, 600, settings_no_tray},
    {"settings-hello", 1120, 740, settings_hello},
    {"settings-hello-gone", 900, 740, settings_hello_gone},
    {"settings-agents", 1120, 740, settings_agents},
    {"settings-vetora-no-item", 1120, 740, settings_vetora_no_item},
    {"settings-vetora-items", 1120, 740, settings_vetora_items},
    {"activity-top", 1120, 740, activity},
    {"activity-middle", 1120, 740, activity_middle},
    {"activity-bottom", 1120, 740, activity_bottom},
    {"activity-empty", 1120, 740, activity_empty},
    {"activity-filtered", 1120, 740, activity_filtered},
    {"activity-narrow", 700, 740, activity_narrow},
}};

}  // namespace

std::span<NamedState const> settings_states() { return STATES; }

}  // namespace kelvane::view::testing
