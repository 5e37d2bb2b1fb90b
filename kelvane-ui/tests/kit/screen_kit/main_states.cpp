// Named states of the main window's All items page: nothing selected, each sample item in the
// detail pane (hidden and revealed secrets, chips, an expiry, extra fields, a note with a code
// block, a selection in it), an empty vault, a search that finds nothing, a long list scrolled
// to its selected row, hover on the sidebar and a row, a narrow window, and the Settings row
// selected while the activity page shows.
#include <array>

#include "kelvane/core/date.hpp"
#include "kelvane/support/random.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::Ui;

void select(Ui& ui, FakeItems const& items, std::size_t index) {
  ui.email.set("ana@example.com");
  ui.selected_present = true;
  ui.selected_id = items[index].item_id;
}

void nothing_selected(Ui& ui, FakeItems const&) { ui.email.set("ana@example.com"); }
void mail(Ui& ui, FakeItems const& items) { select(ui, items, MAIL); }
void gateway(Ui& ui, FakeItems const& items) { select(ui, items, GATEWAY); }
void bank(Ui& ui, FakeItems const& items) { select(ui, items, BANK); }
void router(Ui& ui, FakeItems const& items) { select(ui, items, ROUTER); }
void portal(Ui& ui, FakeItems const& items) { select(ui, items, PORTAL); }

void mail_revealed(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.reveal = true;
}

void gateway_revealed(Ui& ui, FakeItems const& items) {
  gateway(ui, items);
  ui.reveal = true;
}

void portal_pin_shown(Ui& ui, FakeItems const& items) {
  portal(ui, items);
  ui.reveal_extra = 1;
}

// "mailctl reset" picked out of the note's code block, the pane scrolled to its end.
void mail_note_selection(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.detail_scroll = 10000;
  std::string_view const note = items[MAIL].note.as_str();
  std::size_t const at = note.find("mailctl reset");
  ui.sel_item_id = items[MAIL].item_id;
  ui.text_selected = true;
  ui.sel_start = at;
  ui.sel_end = at + 13;
}

void router_caret(Ui& ui, FakeItems const& items) {
  router(ui, items);
  ui.sel_item_id = items[ROUTER].item_id;
  ui.text_selected = true;
  ui.sel_start = ui.sel_end = 14;
}

void searched_for_nothing(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.search.set("zebra");
}

void searched_hides_selection(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.search.set("bank");
}

void hovered(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.pointer_x = 300;
  ui.pointer_y = 150;  // the second row, Cloud gateway
}

void sidebar_hovered(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.pointer_x = 100;
  ui.pointer_y = 200;  // "Generator"
}

void activity(Ui& ui, FakeItems const& items) {
  nothing_selected(ui, items);
  ui.page = ui::Page::Activity;
}

// Selected near the end of a long list, which scrolls to show it.
void long_list(Ui& ui, FakeItems const& items) {
  select(ui, items, items.list.size() - 3);
  ui.scroll_to_selected = true;
}

void detail_scrolled(Ui& ui, FakeItems const& items) {
  mail(ui, items);
  ui.detail_scroll = 120;
}

// The sample and then 30 more sign-ins, some weak.
FakeItems long_vault() {
  FakeItems v = FakeItems::sample();
  constexpr std::array<std::string_view, 6> NAMES = {"Forum", "Shop", "Library", "Printer", "Wiki", "Gym"};
  for (uint8_t i = 0; i < 30; ++i) {
    FixedText<64> title;
    title.write("%.*s %u", static_cast<int>(NAMES[i % NAMES.size()].size()), NAMES[i % NAMES.size()].data(),
                unsigned{i} + 1);
    item::Item item = make_item(item::ItemKind::SignIn, title.as_str(), static_cast<uint8_t>(40 + i));
    item.username.set("ana");
    item.password.set("made-up-password");
    v.list.push_back(item);
    v.flags.push_back(health::HealthFlags{1, static_cast<uint8_t>(i % 7 == 0), 0, 0, 0, 0});
  }
  return v;
}

// An API key that expired yesterday, with a multi-line extra field.
FakeItems expired_vault() {
  FakeItems v = FakeItems::sample();
  item::Item& key = v.list[GATEWAY];
  key.expires = date::format_short(date::add_days(NOW_S, -1));
  support::DeterministicRandom random(9);
  if (auto const i = item::add_extra_field(key, random.source(), "Rotation", item::FieldValueType::MultiLineText,
                                           false))
    key.extra_fields[*i].value.set("Rotate on the first Monday of the quarter. The old key stays valid for a "
                                   "day after the new one is issued, so deploys in flight keep working.");
  v.flags[GATEWAY] = health::HealthFlags{1, 0, 0, 0, 0, 1};
  return v;
}

FakeItems no_items() { return FakeItems::none(); }

constexpr std::array<NamedState, 23> STATES = {{
    {"main-nothing-selected", 1120, 740, nothing_selected},
    {"main-mail", 1120, 740, mail},
    {"main-mail-revealed", 1120, 740, mail_revealed},
    {"main-mail-note-selection", 1120, 740, mail_note_selection},
    {"main-gateway", 1120, 740, gateway},
    {"main-gateway-revealed", 1120, 740, gateway_revealed},
    {"main-gateway-expired", 1120, 740, gateway, nullptr, nullptr, expired_vault},
    {"main-bank", 1120, 740, bank},
    {"main-router", 1120, 740, router},
    {"main-router-caret", 1120, 740, router_caret},
    {"main-portal", 1120, 740, portal},
    {"main-portal-pin-shown", 1120, 740, portal_pin_shown},
    {"main-empty-vault", 900, 600, nothing_selected, nullptr, nullptr, no_items},
    {"main-nothing-matches", 900, 600, searched_for_nothing},
    {"main-search-hides-selection", 900, 600, searched_hides_selection},
    {"main-row-hovered", 900, 600, hovered},
    {"main-sidebar-hovered", 900, 600, sidebar_hovered},
    {"main-long-list", 900, 600, long_list, nullptr, nullptr, long_vault},
    {"main-detail-scrolled", 1120, 500, detail_scrolled},
    {"main-narrow", 640, 480, mail},
    {"main-activity-page", 900, 600, activity},
    {"main-mail-small", 900, 600, mail},
    {"main-portal-small", 900, 600, portal},  // three chips in a pane too narrow for one line
}};

}  // namespace

std::span<NamedState const> main_window_states() { return STATES; }

}  // namespace kelvane::view::testing
