// Making the record, the setters through which the desktop program and the broker report to
// the interface, and locking.
#include "kelvane/ui/ui.hpp"

#include <new>

namespace kelvane::ui {

namespace {

constexpr std::string_view SAVE_FAILED = "This item couldn't be saved. Try again.";
constexpr std::string_view WAITING_SUFFIX = " is waiting for you.";

bool vault_is_open_on(Screen screen) { return screen == Screen::SaveSecretKey || screen == Screen::Main; }

}  // namespace

// ---- making it ---------------------------------------------------------------------------

std::unique_ptr<Ui> Ui::make(Screen screen, Prefs const& prefs, uint64_t now_ms) {
  std::unique_ptr<Ui> ui(new (std::nothrow) Ui());
  if (ui) ui->reset(screen, prefs, now_ms);
  return ui;
}

void Ui::reset(Screen first_screen, Prefs const& first_prefs, uint64_t now) {
  // The destructor wipes every text and item in place; the record is then built anew where it
  // stands, so resetting allocates nothing.
  this->~Ui();
  new (this) Ui();
  screen = first_screen;
  prefs = first_prefs;
  now_ms = now;
  last_activity_ms = now;
  focus_field = first_screen == Screen::CreateVault ? FieldId::Email : FieldId::Password;
}

// ---- setters -----------------------------------------------------------------------------

void Ui::show_toast(std::string_view text) {
  toast.set(text);
  toast_until_ms = now_ms + TOAST_MS;
  refused_at.reset();
  toast_in_card = false;
}

void Ui::show_toast_until_seen(std::string_view text) {
  toast.set(text);
  toast_until_ms = TOAST_UNTIL_SEEN;
  refused_at.reset();
  toast_in_card = false;
}

void Ui::rearm_controls(Rearmed why) {
  armed_count = 0;
  rearmed = why;
}

void Ui::set_message(std::string_view text) {
  busy = false;
  message.set(text);
}

void Ui::show_error(std::string_view text) {
  busy = false;
  password.clear();
  message.set(text);
  focus_field = FieldId::Password;
}

void Ui::save_failed(item::Item const& item) {
  wipe_item(editor_item);
  editor_item = item;
  message.set(SAVE_FAILED);
}

void Ui::item_saved(IdView id) {
  mode = Mode::None;
  clear_editor_inputs();
  selected_present = true;
  std::copy(id.begin(), id.end(), selected_id.begin());
  scroll_to_selected = true;
  detail_scroll = 0;
  reveal_extra = 0;
  show_toast("Saved.");
}

void Ui::item_deleted() {
  mode = Mode::None;
  selected_present = false;
  show_toast("Deleted.");
}

void Ui::new_sign_in_from(std::string_view website, std::string_view username, platform::RandomSource const& random) {
  if (screen != Screen::Main) return;
  auto made = item::new_item(random, account_id, item::ItemKind::SignIn, static_cast<int64_t>(now_ms / 1000));
  if (!made) return;
  made->website.set(website);
  made->username.set(username);
  wipe_item(editor_item);
  editor_item = *made;
  editor_is_new = true;
  editor_reveal = false;
  clear_editor_inputs();
  mode = Mode::Editor;
  focus_field = username.empty() ? FieldId::Username : FieldId::ItemPassword;
  scroll_to_focus = true;
}

void Ui::unlocked(IdView id) {
  busy = false;
  clear_account_inputs();
  std::copy(id.begin(), id.end(), account_id.begin());
  screen = Screen::Main;
  page = Page::AllItems;
  focus_field = FieldId::None;
  last_activity_ms = now_ms;
}

void Ui::ask_secret_key(std::string_view text, IdView id) {
  busy = false;
  clear_account_inputs();
  std::copy(id.begin(), id.end(), account_id.begin());
  secret_key_text.set(text);
  screen = Screen::SaveSecretKey;
  focus_field = FieldId::None;
}

void Ui::signed_in_unlocked(IdView id) {
  account_step = AccountStep::Start;
  identity.clear();
  message.clear();
  sync_on = true;
  unlocked(id);
}

void Ui::set_identity(bool known, std::string_view text) {
  busy = false;
  message.clear();
  identity.set(text);
  if (known) {
    account_step = AccountStep::OvixKnown;
    email.set(text);
    focus_field = FieldId::Password;
  } else {
    account_step = AccountStep::OvixNoAccount;
    focus_field = FieldId::Email;
  }
}

void Ui::account_error(std::string_view text) {
  busy = false;
  if (account_step == AccountStep::WaitingForOvix) account_step = AccountStep::Start;
  password.clear();
  message.set(text);
  bool email_known = !email.empty() || account_step == AccountStep::OvixKnown;
  focus_field = email_known ? FieldId::Password : FieldId::Email;
}

void Ui::set_sync_status(bool on, uint64_t last, bool via_ovix, bool running, std::string_view text) {
  sync_on = on;
  sync_last = last;
  sync_via_ovix = via_ovix;
  sync_running = running;
  sync_status.set(text);
}

void Ui::sync_enabled(std::optional<std::string_view> error) {
  busy = false;
  account_step = AccountStep::Start;
  password.clear();
  if (error) {
    message.set(*error);
    focus_field = FieldId::Password;
    return;
  }
  mode = Mode::None;
  focus_field = FieldId::None;
  message.clear();
  sync_on = true;
  show_toast("Sync is on.");
}

void Ui::quick_unlock_enabled(std::optional<std::string_view> error) {
  busy = false;
  password.clear();
  if (error) {
    message.set(*error);
    return;
  }
  quick_unlock_on = true;
  mode = Mode::None;
  message.clear();
  focus_field = FieldId::None;
  show_toast("Windows Hello is on.");
}

void Ui::quick_unlock_off() {
  quick_unlock_on = false;
  show_toast("Windows Hello is off.");
}

Effect Ui::request_quick_unlock() {
  if (screen != Screen::Unlock || !quick_unlock_on || busy) return NO_EFFECT;
  busy = true;
  message.clear();
  return effect(EffectCode::StartQuickUnlock);
}

Effect Ui::request_hello_for_approval() {
  if (agent_request_open == 0 || !hello_available || busy) return NO_EFFECT;
  busy = true;
  message.clear();
  return effect(EffectCode::StartHelloConfirm);
}

void Ui::agent_waiting(AgentRequestCard const& card) {
  if (screen == Screen::Main) {
    wipe(agent_request);
    agent_request = card;
    agent_request_open = 1;
    password.clear();
    message.clear();
    focus_field = FieldId::Password;
    return;
  }
  // Locked: only the client's name reaches the unlock screen; the card is not kept.
  waiting_notice.set(card.name.as_str());
  waiting_notice.push_str(WAITING_SUFFIX);
}

void Ui::end_agent_request() {
  wipe(agent_request);
  agent_request_open = 0;
  waiting_notice.clear();
  password.clear();
  message.clear();
  busy = false;
  if (screen == Screen::Main && mode == Mode::None) focus_field = FieldId::None;
}

void Ui::set_agent_notice(AgentNotice const& notice) {
  wipe(agent_notice);
  agent_notice = notice;
  agent_notice_open = 1;
}

void Ui::end_agent_notice() {
  wipe(agent_notice);
  agent_notice_open = 0;
}

void Ui::show_approval(ApprovalPrompt const& prompt) {
  if (approval) {
    wipe(*approval);
    *approval = prompt;
  } else {
    approval.emplace(prompt);
  }
  grant_choice = GRANT_ASK_EVERY_TIME;
  approval_busy = false;
  approval_scroll = 0;
}

void Ui::clear_approval() {
  if (approval) wipe(*approval);
  approval.reset();
  approval_busy = false;
}

void Ui::lock() {
  // Only a screen behind which a vault is open leads back to the unlock screen; on the first-run
  // and account sign-in screens there is no vault to unlock, so the owner stays where they are.
  if (vault_is_open_on(screen)) screen = Screen::Unlock;
  mode = Mode::None;
  focus_field = FieldId::Password;

  clear_account_inputs();
  search.clear();
  setup_text.clear();
  message.clear();
  generated.clear();
  clipboard_text.clear();
  secret_key_text.clear();
  waiting_notice.clear();

  clear_editor_inputs();
  drop_item(editor_item);

  selected_present = false;
  reveal = false;
  reveal_extra = 0;
  detail_scroll = 0;

  clear_approval();
  wipe(agent_notice);
  agent_notice_open = 0;
  wipe(agent_request);
  agent_request_open = 0;

  busy = false;
  pending_audit.reset();
  text_selected = false;
  text_dragging = false;
  sel_start = 0;
  sel_end = 0;
  text_run_count = 0;
  menu_action = Action::of(ActionKind::NoMenu);
  select_all_field = FieldId::None;
  note_dragging = false;
  note_scroll = 0;
  note_sel_anchor = 0;
  note_caret = 0;
  note_line_count = 0;
}

std::optional<item::Item> Ui::take_editor_item() {
  std::optional<item::Item> taken;
  if (!editor_item) return taken;
  taken = *editor_item;
  drop_item(editor_item);
  return taken;
}

Effect Ui::tick(uint64_t now) {
  now_ms = now;
  // A clock set back puts the last input in the future; the idle time starts again from the
  // new reading instead of counting as enormous (an instant lock) or as never arriving.
  if (last_activity_ms > now_ms) last_activity_ms = now_ms;
  return idle_lock_due() ? effect(EffectCode::LockNow) : NO_EFFECT;
}

bool Ui::idle_lock_due() const {
  if (screen != Screen::Main || !prefs.idle_lock) return false;
  uint64_t idle = now_ms > last_activity_ms ? now_ms - last_activity_ms : 0;
  return idle >= IDLE_LOCK_MS;
}

void Ui::clear_account_inputs() {
  password.clear();
  password_confirm.clear();
  secret_key_input.clear();
}

void Ui::clear_editor_inputs() {
  setup_text.clear();
  message.clear();
  setup_error = SetupError::None;
  setup_open = false;
  date_picker_field = FieldId::None;
  editor_scroll = 0;
  scroll_to_focus = false;
}

}  // namespace kelvane::ui
