// Named states of the two-step codes and password health pages: the sample vault's cards and
// problems, narrow windows, a hovered card and row, a search that finds nothing, an empty codes
// page and a healthy vault.
#include <array>

#include "screen_kit/stand_in.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::Ui;

void codes(Ui& ui, FakeItems const&) { ui.page = ui::Page::TwoStepCodes; }

void codes_hovered(Ui& ui, FakeItems const& items) {
  codes(ui, items);
  ui.pointer_x = 400;
  ui.pointer_y = 150;
}

void codes_searched_for_nothing(Ui& ui, FakeItems const& items) {
  codes(ui, items);
  ui.search.set("zebra");
}

void health(Ui& ui, FakeItems const&) { ui.page = ui::Page::PasswordHealth; }

void health_hovered(Ui& ui, FakeItems const& items) {
  health(ui, items);
  ui.pointer_x = 500;
  ui.pointer_y = 320;
}

// The sample vault with one more problem of every kind, so every chip shows.
FakeItems troubled_vault() {
  FakeItems v = FakeItems::sample();
  v.flags[GATEWAY] = health::HealthFlags{0, 0, 0, 0, 0, 1};
  v.flags[MAIL] = health::HealthFlags{1, 1, 1, 0, 0, 0};
  v.summary = health::HealthReport{2, 2, 1, 1, 2};
  return v;
}

FakeItems healthy_vault() {
  FakeItems v = FakeItems::sample();
  for (auto& flags : v.flags) flags = health::HealthFlags{};
  v.flags[MAIL].checked = 1;
  v.flags[PORTAL].checked = 1;
  v.summary = health::HealthReport{2, 0, 0, 0, 0};
  return v;
}

FakeItems no_items() { return FakeItems::none(); }

constexpr std::array<NamedState, 11> STATES = {{
    {"codes", 1120, 740, codes, nullptr, pages_and_dialogs},
    {"codes-narrow", 500, 600, codes, nullptr, pages_and_dialogs},
    {"codes-hovered", 900, 600, codes_hovered, nullptr, pages_and_dialogs},
    {"codes-nothing-matches", 900, 600, codes_searched_for_nothing, nullptr, pages_and_dialogs},
    {"codes-empty", 900, 600, codes, nullptr, pages_and_dialogs, no_items},
    {"health", 1120, 740, health, nullptr, pages_and_dialogs},
    {"health-every-chip", 1120, 740, health, nullptr, pages_and_dialogs, troubled_vault},
    {"health-hovered", 1120, 740, health_hovered, nullptr, pages_and_dialogs, troubled_vault},
    {"health-narrow", 600, 500, health, nullptr, pages_and_dialogs, troubled_vault},
    {"health-good", 1120, 740, health, nullptr, pages_and_dialogs, healthy_vault},
    {"health-empty-vault", 900, 600, health, nullptr, pages_and_dialogs, no_items},
}};

}  // namespace

std::span<NamedState const> page_states() { return STATES; }

}  // namespace kelvane::view::testing
