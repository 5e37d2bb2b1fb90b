// The catalogue itself, and drawing a state. The lists of each area live beside it
// (overlay_states.cpp, widget_sheet.cpp, bar_states.cpp).
#include "screen_kit/states.hpp"

#include "kelvane/ui/view/frame.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/stand_in.hpp"

namespace kelvane::view::testing {

std::vector<NamedState> all_states() {
  std::vector<NamedState> out;
  for (auto list : {overlay_states(), widget_states(), page_states(), editor_states(), dialog_states(), pre_unlock_states(),
                    main_window_states(), settings_states()})
    out.insert(out.end(), list.begin(), list.end());
  return out;
}

NamedState const* find_state(std::string_view name) {
  for (auto list : {overlay_states(), widget_states(), page_states(), editor_states(), dialog_states(), pre_unlock_states(),
                    main_window_states(), settings_states()})
    for (auto const& state : list)
      if (state.name == name) return &state;
  return nullptr;
}

NamedBarState const* find_bar_state(std::string_view name) {
  for (auto const& state : bar_states())
    if (state.name == name) return &state;
  return nullptr;
}

std::unique_ptr<ui::Ui> render(NamedState const& state, FakeItems const& items, Window& window, bool dark,
                               DrawLog const* log) {
  FakeItems const own = state.vault != nullptr ? state.vault() : FakeItems{};
  FakeItems const& vault = state.vault != nullptr ? own : items;
  auto ui = main_window_state();
  state.setup(*ui, vault);
  ui->prefs.appearance = dark ? ui::Appearance::Dark : ui::Appearance::Light;
  host::ItemSource const source = vault.source();
  if (state.screen != nullptr) {
    draw_with(*ui, source, window, log, state.screen);
    return ui;
  }
  if (state.sheet == nullptr) {
    window.draw(*ui, source, log);
    return ui;
  }
  // A sheet is one pass of its own: the registries reset, the background cleared.
  ui->hit_count = 0;
  ui->hit_clip_on = 0;
  ui->menu_target_count = 0;
  if (log != nullptr) log->pass(log->context, 1);
  LogicalSize const size = logical_size(window.canvas);
  Notes notes;
  Pass pass{*ui, source, Pen{window.canvas, log}, palette(dark), size.width, size.height, Recorder(*ui), notes};
  pass.pen.clear(pass.palette.background);
  state.sheet(pass);
  return ui;
}

bar::BarState render(NamedBarState const& state, Window& window, bool dark, DrawLog const* log) {
  bar::BarState bar_state;
  state.setup(bar_state);
  bar_state.dark = dark ? 1 : 0;
  window.draw_bar(bar_state, log);
  return bar_state;
}

ui::ApprovalPrompt sample_approval() {
  ui::ApprovalPrompt p;
  p.action.set("Run: deploy-tool push --env staging --service payments --tag 2026.05.28-1");
  p.agent.set("Desk assistant (desk-assistant 1.4)");
  p.user.set("WORKSTATION\\ana");
  p.origin.set("desk-assistant · process 4242 · /opt/desk-assistant/bin/desk-assistant");
  p.place.set("Home network (home-5G)");
  p.item_title.set("Cloud gateway");
  p.why.set("Deploy the fix the owner asked for in ticket OPS-42.");
  p.place_known = true;
  p.is_code = 0;
  return p;
}

ui::AgentNotice sample_pairing() {
  ui::AgentNotice n;
  n.name.set("Desk assistant");
  n.machine.set("WORKSTATION-7");
  n.code.set("482-913");
  return n;
}

ui::AgentRequestCard sample_verification() {
  ui::AgentRequestCard c;
  c.name.set("Desk assistant");
  c.purpose.set("Show the two-step code for Bank");
  return c;
}

}  // namespace kelvane::view::testing
