// perform: the one place where the interface's effects reach the world. Every code from 0 to
// 36 has its case; the effects run one at a time on the UI thread, in the order the interface
// returns them.
#include "kelvane/agent/usage.hpp"
#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/pairing.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/quick_unlock.hpp"

namespace kelvane::main {

namespace {

using ui::EffectCode;

inline constexpr std::string_view NO_SERVER_TEXT = "No sync server is set up for this app.";
inline constexpr std::string_view SERVER_REFUSED_TEXT = "The server refused. Try again in a minute.";

// The password field's text moves into a copy of the caller's, and the field is wiped.
FixedText<256> take_password(ui::Ui& ui) {
  FixedText<256> password(ui.password.as_str());
  ui.password.clear();
  return password;
}

void answer_approval(App& app, bool approve, uint8_t grant_choice) {
  auto vault = broker_vault(app);
  if (!broker::answer_approval(app.broker, approve, grant_choice, *app.ui, app.env)) {
    if (vault) broker::show_next_approval(app.broker, *vault, *app.ui, app.env);
    return;
  }
  broker::RunnerJob job = broker::approve(app.broker, vault ? &*vault : nullptr, *app.ui, app.env);
  if (broker::has_job(job)) start_job(app, std::move(job));
}

void save_edited_item(App& app) {
  std::optional<item::Item> item = app.ui->take_editor_item();
  // With no vault open the item is dropped; it wipes itself.
  if (!item || !app.vault) return;
  auto saved = save_item_locked(app, std::move(*item));
  if (!saved) {
    app.ui->save_failed(saved.error().item);
    return;
  }
  app.ui->item_saved(*saved);
  sync_soon(app);
}

void delete_selected_item(App& app) {
  auto lock = vault_write_lock(app.sync, app.vault);
  if (!app.vault || !app.ui->selected_present) return;
  if (!app.vault->delete_item(app.ui->selected_id)) {
    app.ui->show_toast(SAVE_FAILED_TEXT);
    return;
  }
  app.ui->item_deleted();
  lock.unlock();
  sync_soon(app);
}

void copy_secret_key(App& app) {
  if (!app.vault) return;
  crypto::SecretKeyText text = app.vault->secret_key_text();
  if (!app.clipboard.copy(app.clipboard_record, text.as_str(), true, guard_ms(app)))
    app.ui->show_toast(COPY_FAILED_TEXT);
  text.clear();
}

void paste(App& app, std::string_view text) { handle_input(app, ui::InputEvent::pasted(text)); }

void preferences_changed(App& app) {
  save_prefs(app);
  ui::Prefs const& prefs = app.ui->prefs;
  // Capture exclusion does not exist on X11; asking changes nothing.
  (void)shell::set_capture_exclusion(*app.main_window, prefs.hide_from_capture);
  set_autostart(prefs.start_at_sign_in);
  app.watcher_flags->notice = prefs.notice_sign_in_screens;
  app.watcher_flags->read_pixels = prefs.read_pixel_windows;
}

void quit(App& app) {
  stop_taking_agent_calls(app);
  save_prefs(app);
  lock(app);
  // A command still running would otherwise end with the process unrecorded: its run is ended
  // here and its end written to the audit log like any other.
  end_jobs(app);
  app.quit = true;
}

// Keep running after the window is closed: hidden to the tray icon while a tray holds it. With no
// tray (many Linux desktops have none) there would be no way back to a hidden window, and quitting
// would leave the AI clients without Kelvane: the window is minimised instead, stays in the
// taskbar or dock, and a second start shows it.
void keep_running(App& app) {
  save_prefs(app);
  if (app.tray_icon && app.tray && app.tray->docked())
    shell::hide_window(*app.main_window);
  else
    shell::minimize_window(*app.main_window);
}

void add_note(App& app, uint8_t row, bool link) {
  if (row >= app.activity_ids.size()) return;
  std::string const entry = app.activity_ids[row];
  std::string_view const text =
      text::trim_white_space(link ? app.ui->link_text.as_str() : app.ui->concern_text.as_str());
  if (link && !usage::is_ticket_or_link(text)) return;
  json::Value const note = usage::note_event(entry, link ? "link" : "concern", text, "you",
                                             platform::unix_seconds(app.services.clock));
  (void)usage::append_json_line(app.data_dir / usage::AUDIT_LOG_NAME, note);
  app.ui->concern_text.clear();
  app.ui->link_text.clear();
  refresh_activity(app);
}

void turn_on_sync(App& app, bool via_ovix) {
  FixedText<256> password = take_password(*app.ui);
  if (app.vault) {
    if (!spawn_turn_on_sync(app.sync, *app.vault, password, via_ovix, sync_notifier(app)))
      app.ui->sync_enabled(app.sync.server ? SERVER_REFUSED_TEXT : NO_SERVER_TEXT);
    return;
  }
  app.ui->sync_enabled(DAMAGED_TEXT);
  if (!app.sync.server) app.ui->sync_enabled(NO_SERVER_TEXT);
  password.clear();
}

void sign_in_to_account(App& app) {
  std::string const email(text::trim_white_space(app.ui->email.as_str()));
  FixedText<256> password = take_password(*app.ui);
  FixedText<64> secret_key(app.ui->secret_key_input.as_str());
  begin_confirming(app);
  spawn_sign_in(app.sync, app.data_dir, email, password, secret_key, sync_notifier(app));
}

void hello_effects(App& app, EffectCode code) {
  ui::Ui& ui = *app.ui;
  switch (code) {
    case EffectCode::StartQuickUnlock:
      if (!app.vault_dir)
        ui.show_error(DAMAGED_TEXT);
      else {
        begin_confirming(app);
        spawn_quick_unlock(app);
      }
      break;
    case EffectCode::StartHelloSetup:
      if (!app.vault_dir)
        ui.quick_unlock_enabled(DAMAGED_TEXT);
      else
        spawn_hello_setup(app, take_password(ui));
      break;
    case EffectCode::TurnOffHelloUnlock:
      if (!app.vault_dir) break;
      host::remove_quick_unlock(*app.vault_dir);
      app.services.hello.delete_key(app.services.hello.context);
      ui.quick_unlock_off();
      break;
    case EffectCode::StartHelloConfirm:
      begin_confirming(app);
      spawn_hello_confirm(app, ui.agent_request_open != 0 ? hello_message(ui.agent_request)
                                                          : std::string(DEFAULT_HELLO_MESSAGE));
      break;
    case EffectCode::StartPasswordConfirm:
      if (!app.vault_dir)
        ui.busy = false;
      else {
        begin_confirming(app);
        spawn_password_check(app, take_password(ui));
      }
      break;
    default: break;
  }
}

void vetora_effects(App& app, EffectCode code, uint8_t p) {
  if (code == EffectCode::ApplyVetoraSwitch) {
    app.vetora_settings.on = app.ui->vetora_on;
    save_vetora_settings(app.data_dir, app.vetora_settings);
    send_reporter_enabled(app, app.vetora_settings.on);
    configure_reporter(app);
  } else if (p < app.vetora_choices.size()) {
    app.vetora_settings.item = app.vetora_choices[p];
    save_vetora_settings(app.data_dir, app.vetora_settings);
    configure_reporter(app);
  }
}

void sync_effects(App& app, EffectCode code, uint8_t p) {
  switch (code) {
    case EffectCode::StartAccountSignIn: sign_in_to_account(app); break;
    case EffectCode::StartOvixSignIn: spawn_signin_listener(app.sync, sync_notifier(app)); break;
    case EffectCode::StopOvixSignIn: app.sync.shared->cancel.store(true); break;
    case EffectCode::StartTurnOnSync: turn_on_sync(app, (p & 1) != 0); break;
    case EffectCode::StartSyncNow:
      if (!app.vault || !spawn_sync_now(app.sync, *app.vault, sync_notifier(app))) refresh_sync_card(app);
      break;
    default: break;
  }
}

}  // namespace

void perform(App& app, ui::Effect effect) {
  ui::Ui& ui = *app.ui;
  uint8_t const p = effect.param;
  uint8_t const code = static_cast<uint8_t>(effect.code);
  switch (code) {
    case 0:
    case 1:
    case 15: answer_approval(app, (code & 1) != 0, p); return;
    case 2: return;
    case 3:
    case 4:  // runs after the next painted frame
      if (effect.code == EffectCode::StartUnlock) begin_confirming(app);
      app.pending = effect;
      return;
    case 5: save_edited_item(app); return;
    case 6: delete_selected_item(app); return;
    case 7: lock(app); return;
    case 8: copy_to_clipboard(app, (p & 1) != 0); return;
    case 9: copy_secret_key(app); return;
    case 10: log_item_access(app); return;
    case 11: with_clipboard_text(app, &paste); return;
    case 12: preferences_changed(app); return;
    case 13: keep_running(app); return;
    case 14: quit(app); return;
    case 16: broker::answer_pairing(app.broker, (p & 1) != 0, ui, app.env); return;
    case 17: broker::remove_client(app.broker, p, ui, app.env); return;
    case 18: broker::revoke_grant(app.broker, p, ui, app.env); return;
    case 19: broker::stop_all(app.broker, ui, app.env); return;
    case 20: broker::set_place(app.broker, ui.network_name_input.as_str(), ui, app.env); return;
    case 21:
    case 22:
    case 28:
    case 29:
    case 30: hello_effects(app, effect.code); return;
    case 23: refresh_activity(app); return;
    case 24:
    case 25: add_note(app, p, code == 25); return;
    case 26:
    case 27: vetora_effects(app, effect.code, p); return;
    case 31: broker::cancel_verification(app.broker, ui, app.env); return;
    case 32:
    case 33:
    case 34:
    case 35:
    case 36: sync_effects(app, effect.code, p); return;
    default: return;  // no other code is produced
  }
}

void save_prefs(App& app) { (void)host::save_prefs(app.data_dir, app.ui->prefs); }

}  // namespace kelvane::main
