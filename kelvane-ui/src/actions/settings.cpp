// The generator page, the settings and the window's close dialog, sync and Vetora switches, and
// the agent activity page.
#include "kelvane/core/typed_text.hpp"
#include "areas.hpp"

namespace kelvane::ui::actions {

namespace {

void step_length(Context& c, int8_t step) {
  int64_t length = static_cast<int64_t>(std::min<uint64_t>(c.ui.gen_length, GEN_MAX_LENGTH)) + step;
  c.ui.gen_length = static_cast<uint64_t>(
      std::clamp<int64_t>(length, static_cast<int64_t>(GEN_MIN_LENGTH), static_cast<int64_t>(GEN_MAX_LENGTH)));
  c.ui.regenerate(c.random);
}

void toggle_gen_option(Context& c, uint8_t option) {
  Ui& ui = c.ui;
  bool* flags[] = {&ui.gen_lower, &ui.gen_upper, &ui.gen_digits, &ui.gen_symbols, &ui.gen_avoid_lookalikes};
  *flags[std::min<uint8_t>(option, 4)] ^= true;
  if (!ui.gen_lower && !ui.gen_upper && !ui.gen_digits && !ui.gen_symbols) ui.gen_lower = true;
  ui.regenerate(c.random);
}

Effect toggle_pref(Ui& ui, uint8_t which) {
  Prefs& p = ui.prefs;
  bool* flags[] = {&p.hide_from_capture,      &p.clear_clipboard,    &p.idle_lock,    &p.start_at_sign_in,
                   &p.notice_sign_in_screens, &p.read_pixel_windows, &p.hello_on_open};
  *flags[which > 6 ? 2 : which] ^= true;
  return effect(EffectCode::SavePrefs);
}

Effect toggle_hello_unlock(Ui& ui) {
  if (ui.quick_unlock_on) return effect(EffectCode::TurnOffHelloUnlock);
  if (!ui.hello_available) return NO_EFFECT;
  ui.password.clear();
  ui.message.clear();
  ui.mode = Mode::HelloPassword;
  ui.focus_field = FieldId::Password;
  return NO_EFFECT;
}

Effect turn_on_sync(Ui& ui, bool with_ovix) {
  if (ui.busy || !password_given(ui)) return NO_EFFECT;
  uint8_t param = with_ovix && ui.ovix_available ? 1 : 0;
  if (param == 1) ui.account_step = AccountStep::WaitingForOvix;
  return start(ui, EffectCode::StartTurnOnSync, param);
}

Effect close_window(Ui& ui, OnClose remembered, EffectCode code) {
  ui.close_dialog = false;
  if (ui.close_dont_ask) ui.prefs.on_close = remembered;
  return effect(code);
}

Effect reload_activity(Ui& ui) {
  ui.activity_open = NO_ENTRY;
  ui.page_scroll = 0;
  return effect(EffectCode::LoadActivity);
}

void toggle_activity_entry(Ui& ui, uint8_t row) {
  ui.activity_open = ui.activity_open == row ? NO_ENTRY : row;
  ui.concern_text.clear();
  ui.link_text.clear();
  ui.concern_error.clear();
}

bool entry_open(Ui const& ui) { return ui.activity_open < ui.activity_row_count; }

Effect add_link(Ui& ui) {
  if (!entry_open(ui)) return NO_EFFECT;
  if (!is_ticket_or_link(ui.link_text.as_str())) {
    ui.concern_error.set("Give a ticket key like OTH-2151, or an address that starts with https://.");
    ui.focus_field = FieldId::Link;
    return NO_EFFECT;
  }
  ui.concern_error.clear();
  ui.focus_field = FieldId::None;
  ui.show_toast("Link added.");
  return effect(EffectCode::AddLinkNote, ui.activity_open);
}

std::optional<Effect> activity(Context& c, Action a) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::OpenActivity:
      ui.page = Page::Activity;
      return reload_activity(ui);
    case ActionKind::SetSeverityFilter:
      ui.activity_severity = std::min<uint8_t>(a.byte(), 3);
      return reload_activity(ui);
    case ActionKind::SetAgentFilter:
      ui.activity_agent = static_cast<uint8_t>(std::min<uint64_t>(a.byte(), ui.activity_agent_count));
      return reload_activity(ui);
    case ActionKind::ToggleActivityEntry: toggle_activity_entry(ui, a.byte()); return NO_EFFECT;
    case ActionKind::AddConcern:
      if (!entry_open(ui)) return NO_EFFECT;
      ui.focus_field = FieldId::None;
      ui.show_toast("Concern added.");
      return effect(EffectCode::AddConcernNote, ui.activity_open);
    case ActionKind::AddLink: return add_link(ui);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Effect> settings(Context& c, Action a) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::StepLength: step_length(c, a.signed_byte()); return NO_EFFECT;
    case ActionKind::ToggleGenOption: toggle_gen_option(c, a.byte()); return NO_EFFECT;
    case ActionKind::Regenerate: ui.regenerate(c.random); return NO_EFFECT;
    case ActionKind::CopyGenerated:
      if (ui.generated.empty()) return NO_EFFECT;
      ui.clipboard_text.set(ui.generated.as_str());
      return ui.copied("Password copied.", true);
    case ActionKind::OpenSettings:
      ui.page = Page::Settings;
      ui.page_scroll = 0;
      return NO_EFFECT;
    case ActionKind::TogglePref: return toggle_pref(ui, a.byte());
    case ActionKind::SetAppearance:
      ui.prefs.appearance = static_cast<Appearance>(std::min<uint8_t>(a.byte(), 2));
      return effect(EffectCode::SavePrefs);
    case ActionKind::SetOnClose:
      ui.prefs.on_close = static_cast<OnClose>(std::min<uint8_t>(a.byte(), 2));
      return effect(EffectCode::SavePrefs);
    case ActionKind::ToggleHelloUnlock: return toggle_hello_unlock(ui);
    case ActionKind::TurnOnHello:
      if (ui.busy || !password_given(ui)) return NO_EFFECT;
      return start(ui, EffectCode::StartHelloSetup);
    case ActionKind::ToggleVetora:
      ui.vetora_on = !ui.vetora_on;
      return effect(EffectCode::ApplyVetoraSwitch);
    case ActionKind::UseVetoraItem:
      if (a.byte() >= ui.vetora_item_count) return NO_EFFECT;
      return effect(EffectCode::SetVetoraItem, a.byte());
    case ActionKind::AskSyncPassword:
      ui.password.clear();
      ui.message.clear();
      ui.mode = Mode::SyncPassword;
      ui.focus_field = FieldId::Password;
      return NO_EFFECT;
    case ActionKind::TurnOnSyncOvix: return turn_on_sync(ui, true);
    case ActionKind::TurnOnSync: return turn_on_sync(ui, false);
    case ActionKind::SyncNow:
      if (!ui.sync_on || ui.sync_running) return NO_EFFECT;
      ui.sync_running = true;
      ui.sync_status.clear();
      return effect(EffectCode::StartSyncNow);
    case ActionKind::KeepRunning: return close_window(ui, OnClose::KeepRunning, EffectCode::HideToTray);
    case ActionKind::QuitApp: return close_window(ui, OnClose::Quit, EffectCode::QuitNow);
    case ActionKind::CancelClose: ui.close_dialog = false; return NO_EFFECT;
    case ActionKind::ToggleDontAsk: ui.close_dont_ask = !ui.close_dont_ask; return NO_EFFECT;
    default: return activity(c, a);
  }
}

}  // namespace kelvane::ui::actions
