// The interface record: its defaults, every setter, locking with its wipes, the idle tick and the
// codes' small rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;

constexpr std::string_view MARK = "S3CRET-MARK";

TEST(UiDefaults, FromMake) {
  Prefs prefs;
  prefs.idle_lock = false;
  auto first_run = Ui::make(Screen::CreateVault, prefs, NOW_MS);
  auto unlock = Ui::make(Screen::Unlock, Prefs{}, NOW_MS);
  ASSERT_TRUE(first_run && unlock);

  EXPECT_EQ(first_run->screen, Screen::CreateVault);
  EXPECT_EQ(first_run->focus_field, FieldId::Email);
  EXPECT_FALSE(first_run->prefs.idle_lock);
  EXPECT_EQ(unlock->screen, Screen::Unlock);
  EXPECT_EQ(unlock->focus_field, FieldId::Password);

  Ui const& ui = *unlock;
  EXPECT_EQ(ui.page, Page::AllItems);
  EXPECT_EQ(ui.mode, Mode::None);
  EXPECT_EQ(ui.now_ms, NOW_MS);
  EXPECT_EQ(ui.last_activity_ms, NOW_MS);
  EXPECT_EQ(ui.scale, 4);
  EXPECT_EQ(ui.gen_length, 24u);
  EXPECT_TRUE(ui.gen_lower && ui.gen_upper && ui.gen_digits && ui.gen_symbols);
  EXPECT_FALSE(ui.gen_avoid_lookalikes);
  EXPECT_TRUE(ui.generated.empty());
  EXPECT_EQ(ui.activity_open, 255);
  EXPECT_EQ(ui.vetora_item_index, 255);
  EXPECT_EQ(ui.menu_action.kind, ActionKind::NoMenu);
  EXPECT_EQ(ui.pointer_x, -1);
  EXPECT_EQ(ui.pointer_y, -1);
  EXPECT_EQ(ui.cal_year, 2026u);
  EXPECT_EQ(ui.cal_month, 1u);
  EXPECT_EQ(ui.toast_until_ms, 0u);
  EXPECT_FALSE(ui.editor_item.has_value());
  EXPECT_FALSE(ui.approval.has_value());
  EXPECT_FALSE(ui.pending_audit.has_value());
  EXPECT_EQ(ui.hit_count, 0u);
  EXPECT_EQ(ui.agent_request_open, 0u);
  EXPECT_EQ(ui.account_step, AccountStep::Start);
  EXPECT_EQ(ui.prefs, Prefs{});
  // Nothing claims capture exclusion before the desktop program says the system gives it.
  EXPECT_FALSE(ui.capture_exclusion_available);
}

TEST(UiDefaults, ResetWipesWhatWasThere) {
  auto ui = main_window();
  ui->password.set(MARK);
  ui->clipboard_text.set(MARK);
  ui->editor_item = make_item(item::ItemKind::SignIn, MARK);
  ui->reset(Screen::CreateVault, Prefs{}, 5);
  EXPECT_FALSE(holds(*ui, MARK));
  EXPECT_EQ(ui->screen, Screen::CreateVault);
  EXPECT_EQ(ui->now_ms, 5u);
  EXPECT_EQ(ui->focus_field, FieldId::Email);
}

// One row per setter: the state before, the call, what must hold after.
struct SetterCase {
  char const* setter;
  void (*before)(Ui&);
  void (*call)(Ui&);
  void (*after)(Ui const&);
};

void nothing(Ui&) {}

item::Item const& saved_item() {
  static item::Item const item = make_item(item::ItemKind::ApiKey, "taken out", 9);
  return item;
}

SetterCase const SETTERS[] = {
    {"show_toast", nothing, [](Ui& ui) { ui.show_toast(std::string(ui.toast.capacity() - 1, 'a') + "\xC3\xA9"); },
     [](Ui const& ui) {
       EXPECT_EQ(ui.toast.size(), ui.toast.capacity() - 1);  // the two-byte letter does not fit whole
       EXPECT_EQ(ui.toast_until_ms, NOW_MS + 3000);
     }},
    {"set_message", [](Ui& ui) { ui.busy = true; ui.message.set(std::string(300, 'x')); },
     [](Ui& ui) { ui.set_message("Done."); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_EQ(ui.message.as_str(), "Done.");
       EXPECT_TRUE(tail_zero(ui.message));
     }},
    {"show_error", [](Ui& ui) { ui.busy = true; ui.password.set(MARK); ui.focus_field = FieldId::Search; },
     [](Ui& ui) { ui.show_error("Wrong password."); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_TRUE(all_zero(ui.password));
       EXPECT_EQ(ui.message.as_str(), "Wrong password.");
       EXPECT_EQ(ui.focus_field, FieldId::Password);
     }},
    {"save_failed", [](Ui& ui) { ui.editor_item = make_item(item::ItemKind::SignIn, MARK); },
     [](Ui& ui) { ui.save_failed(saved_item()); },
     [](Ui const& ui) {
       ASSERT_TRUE(ui.editor_item.has_value());
       EXPECT_EQ(ui.editor_item->title.as_str(), "taken out");
       EXPECT_EQ(ui.editor_item->item_id, saved_item().item_id);
       EXPECT_EQ(ui.message.as_str(), "This item couldn't be saved. Try again.");
       EXPECT_FALSE(holds(ui, MARK));
     }},
    {"item_saved",
     [](Ui& ui) {
       ui.mode = Mode::Editor;
       ui.setup_text.set(MARK);
       ui.setup_open = true;
       ui.detail_scroll = 40;
       ui.reveal_extra = 3;
     },
     [](Ui& ui) { ui.item_saved(VAULT); },
     [](Ui const& ui) {
       EXPECT_EQ(ui.mode, Mode::None);
       EXPECT_TRUE(all_zero(ui.setup_text));
       EXPECT_FALSE(ui.setup_open);
       EXPECT_TRUE(ui.selected_present);
       EXPECT_EQ(ui.selected_id, VAULT);
       EXPECT_TRUE(ui.scroll_to_selected);
       EXPECT_EQ(ui.detail_scroll, 0);
       EXPECT_EQ(ui.reveal_extra, 0);
       EXPECT_EQ(ui.toast.as_str(), "Saved.");
     }},
    {"item_deleted", [](Ui& ui) { ui.mode = Mode::ConfirmDelete; ui.selected_present = true; },
     [](Ui& ui) { ui.item_deleted(); },
     [](Ui const& ui) {
       EXPECT_EQ(ui.mode, Mode::None);
       EXPECT_FALSE(ui.selected_present);
       EXPECT_EQ(ui.toast.as_str(), "Deleted.");
     }},
    {"new_sign_in_from", [](Ui& ui) { ui.editor_item = make_item(item::ItemKind::ApiKey, MARK); ui.setup_text.set(MARK); },
     [](Ui& ui) {
       support::DeterministicRandom random;
       ui.new_sign_in_from("https://shop.example", "ana", random.source());
     },
     [](Ui const& ui) {
       ASSERT_TRUE(ui.editor_item.has_value());
       EXPECT_EQ(ui.editor_item->kind, item::ItemKind::SignIn);
       EXPECT_EQ(ui.editor_item->website.as_str(), "https://shop.example");
       EXPECT_EQ(ui.editor_item->username.as_str(), "ana");
       EXPECT_EQ(ui.editor_item->vault_id, VAULT);
       EXPECT_EQ(ui.editor_item->created, static_cast<int64_t>(NOW_MS / 1000));
       EXPECT_TRUE(ui.editor_is_new);
       EXPECT_EQ(ui.mode, Mode::Editor);
       EXPECT_EQ(ui.focus_field, FieldId::ItemPassword);
       EXPECT_TRUE(ui.scroll_to_focus);
       EXPECT_FALSE(holds(ui, MARK));
     }},
    {"unlocked",
     [](Ui& ui) {
       ui.screen = Screen::Unlock;
       ui.page = Page::Settings;
       ui.busy = true;
       ui.password.set(MARK);
       ui.password_confirm.set(MARK);
       ui.secret_key_input.set(MARK);
       ui.now_ms = NOW_MS + 77;
     },
     [](Ui& ui) { ui.unlocked(VAULT); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_TRUE(all_zero(ui.password) && all_zero(ui.password_confirm) && all_zero(ui.secret_key_input));
       EXPECT_EQ(ui.account_id, VAULT);
       EXPECT_EQ(ui.screen, Screen::Main);
       EXPECT_EQ(ui.page, Page::AllItems);
       EXPECT_EQ(ui.focus_field, FieldId::None);
       EXPECT_EQ(ui.last_activity_ms, NOW_MS + 77);
     }},
    {"ask_secret_key", [](Ui& ui) { ui.screen = Screen::CreateVault; ui.busy = true; ui.password.set(MARK); },
     [](Ui& ui) { ui.ask_secret_key("C1-ABCDE-FGHJK-MNPQR-STVWX-YZ0123-AB", VAULT); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_TRUE(all_zero(ui.password));
       EXPECT_EQ(ui.secret_key_text.as_str(), "C1-ABCDE-FGHJK-MNPQR-STVWX-YZ0123-AB");
       EXPECT_EQ(ui.account_id, VAULT);
       EXPECT_EQ(ui.screen, Screen::SaveSecretKey);
       EXPECT_EQ(ui.focus_field, FieldId::None);
     }},
    {"signed_in_unlocked",
     [](Ui& ui) {
       ui.screen = Screen::AccountSignIn;
       ui.account_step = AccountStep::OvixKnown;
       ui.identity.set("ana@ovix");
       ui.message.set("x");
       ui.secret_key_input.set(MARK);
     },
     [](Ui& ui) { ui.signed_in_unlocked(VAULT); },
     [](Ui const& ui) {
       EXPECT_EQ(ui.account_step, AccountStep::Start);
       EXPECT_TRUE(all_zero(ui.identity) && all_zero(ui.message) && all_zero(ui.secret_key_input));
       EXPECT_TRUE(ui.sync_on);
       EXPECT_EQ(ui.screen, Screen::Main);
     }},
    {"set_identity", [](Ui& ui) { ui.screen = Screen::AccountSignIn; ui.busy = true; ui.message.set("x"); },
     [](Ui& ui) { ui.set_identity(true, "ana@example.com"); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_TRUE(ui.message.empty());
       EXPECT_EQ(ui.identity.as_str(), "ana@example.com");
       EXPECT_EQ(ui.email.as_str(), "ana@example.com");
       EXPECT_EQ(ui.account_step, AccountStep::OvixKnown);
       EXPECT_EQ(ui.focus_field, FieldId::Password);
     }},
    {"account_error",
     [](Ui& ui) { ui.busy = true; ui.account_step = AccountStep::WaitingForOvix; ui.email.set("a@b"); ui.password.set(MARK); },
     [](Ui& ui) { ui.account_error("Sign-in failed."); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_EQ(ui.account_step, AccountStep::Start);
       EXPECT_TRUE(all_zero(ui.password));
       EXPECT_EQ(ui.message.as_str(), "Sign-in failed.");
       EXPECT_EQ(ui.focus_field, FieldId::Password);
     }},
    {"set_sync_status", nothing, [](Ui& ui) { ui.set_sync_status(true, 1234, true, true, std::string(250, 's')); },
     [](Ui const& ui) {
       EXPECT_TRUE(ui.sync_on && ui.sync_via_ovix && ui.sync_running);
       EXPECT_EQ(ui.sync_last, 1234u);
       EXPECT_EQ(ui.sync_status.size(), 200u);
     }},
    {"sync_enabled", [](Ui& ui) { ui.mode = Mode::SyncPassword; ui.busy = true; ui.password.set(MARK); ui.account_step = AccountStep::WaitingForOvix; },
     [](Ui& ui) { ui.sync_enabled(std::nullopt); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_EQ(ui.account_step, AccountStep::Start);
       EXPECT_TRUE(all_zero(ui.password));
       EXPECT_EQ(ui.mode, Mode::None);
       EXPECT_EQ(ui.focus_field, FieldId::None);
       EXPECT_TRUE(ui.sync_on);
       EXPECT_EQ(ui.toast.as_str(), "Sync is on.");
     }},
    {"quick_unlock_enabled", [](Ui& ui) { ui.mode = Mode::HelloPassword; ui.busy = true; ui.password.set(MARK); },
     [](Ui& ui) { ui.quick_unlock_enabled(std::nullopt); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.busy);
       EXPECT_TRUE(all_zero(ui.password));
       EXPECT_TRUE(ui.quick_unlock_on);
       EXPECT_EQ(ui.mode, Mode::None);
       EXPECT_EQ(ui.toast.as_str(), "Windows Hello is on.");
     }},
    {"quick_unlock_off", [](Ui& ui) { ui.quick_unlock_on = true; }, [](Ui& ui) { ui.quick_unlock_off(); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.quick_unlock_on);
       EXPECT_EQ(ui.toast.as_str(), "Windows Hello is off.");
     }},
    {"request_quick_unlock", [](Ui& ui) { ui.screen = Screen::Unlock; ui.quick_unlock_on = true; ui.message.set("x"); },
     [](Ui& ui) { EXPECT_EQ(ui.request_quick_unlock(), effect(EffectCode::StartQuickUnlock)); },
     [](Ui const& ui) {
       EXPECT_TRUE(ui.busy);
       EXPECT_TRUE(ui.message.empty());
     }},
    {"request_hello_for_approval", [](Ui& ui) { ui.agent_request_open = 1; ui.hello_available = true; },
     [](Ui& ui) { EXPECT_EQ(ui.request_hello_for_approval(), effect(EffectCode::StartHelloConfirm)); },
     [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
    {"agent_waiting",
     [](Ui& ui) {
       ui.agent_request.name.set(std::string(128, 'n'));
       ui.agent_request.purpose.set(std::string(160, 'p'));
       ui.password.set(MARK);
     },
     [](Ui& ui) {
       AgentRequestCard card;
       card.name.set("Claude");
       card.purpose.set("Deploy");
       ui.agent_waiting(card);
     },
     [](Ui const& ui) {
       EXPECT_EQ(ui.agent_request_open, 1u);
       EXPECT_EQ(ui.agent_request.name.as_str(), "Claude");
       EXPECT_TRUE(tail_zero(ui.agent_request.name) && tail_zero(ui.agent_request.purpose));
       EXPECT_TRUE(all_zero(ui.password));
       EXPECT_EQ(ui.focus_field, FieldId::Password);
       EXPECT_TRUE(ui.waiting_notice.empty());
     }},
    {"end_agent_request",
     [](Ui& ui) {
       ui.agent_request_open = 1;
       ui.agent_request.purpose.set(MARK);
       ui.waiting_notice.set("x is waiting for you.");
       ui.password.set(MARK);
       ui.busy = true;
       ui.focus_field = FieldId::Password;
     },
     [](Ui& ui) { ui.end_agent_request(); },
     [](Ui const& ui) {
       EXPECT_EQ(ui.agent_request_open, 0u);
       EXPECT_TRUE(all_zero(ui.agent_request.purpose) && all_zero(ui.waiting_notice) && all_zero(ui.password));
       EXPECT_FALSE(ui.busy);
       EXPECT_EQ(ui.focus_field, FieldId::None);
     }},
    {"set_agent_notice", [](Ui& ui) { ui.agent_notice.machine.set(std::string(128, 'm')); },
     [](Ui& ui) {
       AgentNotice notice;
       notice.name.set("Codex");
       notice.machine.set("box");
       notice.code.set("4821");
       ui.set_agent_notice(notice);
     },
     [](Ui const& ui) {
       EXPECT_EQ(ui.agent_notice_open, 1u);
       EXPECT_EQ(ui.agent_notice.machine.as_str(), "box");
       EXPECT_TRUE(tail_zero(ui.agent_notice.machine));
       EXPECT_EQ(ui.agent_notice.code.as_str(), "4821");
     }},
    {"show_approval",
     [](Ui& ui) {
       ApprovalPrompt old;
       old.action.set(std::string(600, 'a'));
       old.why.set(MARK);
       ui.show_approval(old);
       ui.grant_choice = 3;
       ui.approval_busy = true;
     },
     [](Ui& ui) {
       ApprovalPrompt prompt;
       prompt.action.set("Run: make");
       ui.show_approval(prompt);
     },
     [](Ui const& ui) {
       ASSERT_TRUE(ui.approval.has_value());
       EXPECT_EQ(ui.approval->action.as_str(), "Run: make");
       EXPECT_TRUE(tail_zero(ui.approval->action));
       EXPECT_EQ(ui.grant_choice, 0);
       EXPECT_FALSE(ui.approval_busy);
       EXPECT_FALSE(holds(ui, MARK));
     }},
    {"clear_approval",
     [](Ui& ui) {
       ApprovalPrompt prompt;
       prompt.why.set(MARK);
       ui.show_approval(prompt);
       ui.approval_busy = true;
     },
     [](Ui& ui) { ui.clear_approval(); },
     [](Ui const& ui) {
       EXPECT_FALSE(ui.approval.has_value());
       EXPECT_FALSE(ui.approval_busy);
       EXPECT_FALSE(holds(ui, MARK));
     }},
};

TEST(UiSetters, EachSetter) {
  for (auto const& c : SETTERS) {
    SCOPED_TRACE(c.setter);
    auto ui = main_window();
    c.before(*ui);
    c.call(*ui);
    c.after(*ui);
  }
}

TEST(UiSetters, AgentWaitingWhileLockedLeavesOnlyTheNotice) {
  auto ui = Ui::make(Screen::Unlock, Prefs{}, NOW_MS);
  AgentRequestCard card;
  card.name.set(std::string(90, 'c'));
  card.purpose.set(MARK);
  ui->agent_waiting(card);
  EXPECT_EQ(ui->waiting_notice.size(), 96u);
  EXPECT_EQ(ui->waiting_notice.as_str(), std::string(90, 'c') + " is wa");
  EXPECT_EQ(ui->agent_request_open, 0u);
  EXPECT_FALSE(holds(*ui, MARK));
}

TEST(UiSetters, AccountErrorFocus) {
  struct Case {
    std::string_view email;
    AccountStep step;
    FieldId focus;
    AccountStep step_after;
  } const cases[] = {
      {"", AccountStep::Start, FieldId::Email, AccountStep::Start},
      {"", AccountStep::OvixKnown, FieldId::Password, AccountStep::OvixKnown},  // the e-mail came from Ovix
      {"", AccountStep::WaitingForOvix, FieldId::Email, AccountStep::Start},
      {"a@b.c", AccountStep::OvixNoAccount, FieldId::Password, AccountStep::OvixNoAccount},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    auto ui = Ui::make(Screen::AccountSignIn, Prefs{}, NOW_MS);
    ui->email.set(c.email);
    ui->account_step = c.step;
    ui->account_error("No.");
    EXPECT_EQ(ui->focus_field, c.focus);
    EXPECT_EQ(ui->account_step, c.step_after);
  }
}

TEST(UiSetters, RefusalsAndErrors) {
  auto ui = main_window();

  ui->screen = Screen::Unlock;
  ui->quick_unlock_on = true;
  ui->busy = true;
  EXPECT_EQ(ui->request_quick_unlock(), NO_EFFECT);  // already busy
  ui->busy = false;
  ui->screen = Screen::Main;
  EXPECT_EQ(ui->request_quick_unlock(), NO_EFFECT);  // not the unlock screen
  EXPECT_FALSE(ui->busy);

  ui->agent_request_open = 1;
  ui->hello_available = false;
  EXPECT_EQ(ui->request_hello_for_approval(), NO_EFFECT);

  ui->mode = Mode::SyncPassword;
  ui->sync_enabled("Wrong password.");
  EXPECT_EQ(ui->mode, Mode::SyncPassword);
  EXPECT_EQ(ui->message.as_str(), "Wrong password.");
  EXPECT_EQ(ui->focus_field, FieldId::Password);
  EXPECT_FALSE(ui->sync_on);

  ui->mode = Mode::HelloPassword;
  ui->quick_unlock_on = false;
  ui->quick_unlock_enabled("Windows Hello said no.");
  EXPECT_EQ(ui->mode, Mode::HelloPassword);
  EXPECT_FALSE(ui->quick_unlock_on);

  ui->set_identity(false, "who@ovix");
  EXPECT_EQ(ui->account_step, AccountStep::OvixNoAccount);
  EXPECT_EQ(ui->focus_field, FieldId::Email);

  support::FailingRandom dead;
  ui->mode = Mode::None;
  ui->new_sign_in_from("https://a.example", "", dead.source());
  EXPECT_FALSE(ui->editor_item.has_value());
  support::DeterministicRandom random;
  ui->new_sign_in_from("https://a.example", "", random.source());
  EXPECT_EQ(ui->focus_field, FieldId::Username);  // no user name was given
  ui->screen = Screen::Unlock;
  drop_item(ui->editor_item);
  ui->new_sign_in_from("https://a.example", "ana", random.source());
  EXPECT_FALSE(ui->editor_item.has_value());  // only on the main window
}

// Every secret the record can hold, filled with the marker.
void fill_secrets(Ui& ui) {
  for (auto* text : {&ui.password, &ui.password_confirm}) text->set(MARK);
  ui.secret_key_input.set(MARK);
  ui.secret_key_text.set(MARK);
  ui.search.set(MARK);
  ui.setup_text.set(MARK);
  ui.message.set(MARK);
  ui.generated.set(MARK);
  ui.clipboard_text.set(MARK);
  ui.waiting_notice.set(MARK);
  item::Item item = make_item(item::ItemKind::SignIn, MARK);
  for (auto* text : {&item.username, &item.domain, &item.agent_policy.hosts}) text->set(MARK);
  item.password.set(MARK);
  item.note.set(MARK);
  give_otp(item, MARK);
  std::memcpy(item.otp->secret.data(), MARK.data(), MARK.size());
  item.extra_count = 1;
  item.extra_fields[0].value.set(MARK);
  std::memcpy(item.kept_fields.bytes.data(), MARK.data(), MARK.size());
  std::memcpy(item.item_key.data(), MARK.data(), MARK.size());
  ui.editor_item = item;
  item::wipe_item(item);
  ApprovalPrompt prompt;
  prompt.action.set(MARK);
  prompt.why.set(MARK);
  ui.show_approval(prompt);
  ui.approval_busy = true;
  AgentNotice notice;
  notice.code.set(MARK);
  ui.set_agent_notice(notice);
  AgentRequestCard card;
  card.purpose.set(MARK);
  ui.agent_waiting(card);
}

TEST(UiLock, WipesEverySecret) {
  auto ui = main_window();
  ui->email.set("ana@example.com");
  ui->page = Page::Generator;
  ui->gen_length = 40;
  ui->concern_text.set("kept");
  fill_secrets(*ui);
  ASSERT_TRUE(holds(*ui, MARK));
  ui->mode = Mode::Editor;
  ui->busy = true;
  ui->selected_present = true;
  ui->reveal = true;
  ui->reveal_extra = 5;
  ui->detail_scroll = 30;
  ui->pending_audit = AuditNote{};
  ui->text_selected = true;
  ui->sel_start = 3;
  ui->sel_end = 9;
  ui->text_run_count = 4;
  ui->menu_action = Action::of(ActionKind::CopyTitle);
  ui->select_all_field = FieldId::Search;
  ui->note_caret = 7;
  ui->note_line_count = 2;

  ui->lock();

  EXPECT_FALSE(holds(*ui, MARK));
  EXPECT_TRUE(all_zero(ui->password) && all_zero(ui->password_confirm) && all_zero(ui->secret_key_input));
  EXPECT_TRUE(all_zero(ui->secret_key_text) && all_zero(ui->search) && all_zero(ui->setup_text));
  EXPECT_TRUE(all_zero(ui->message) && all_zero(ui->generated) && all_zero(ui->clipboard_text));
  EXPECT_TRUE(all_zero(ui->waiting_notice));
  EXPECT_TRUE(all_zero(ui->agent_request.purpose) && all_zero(ui->agent_notice.code));
  EXPECT_EQ(ui->screen, Screen::Unlock);
  EXPECT_EQ(ui->mode, Mode::None);
  EXPECT_EQ(ui->focus_field, FieldId::Password);
  EXPECT_FALSE(ui->editor_item.has_value());
  EXPECT_FALSE(ui->approval.has_value());
  EXPECT_FALSE(ui->approval_busy);
  EXPECT_EQ(ui->agent_notice_open, 0u);
  EXPECT_EQ(ui->agent_request_open, 0u);
  EXPECT_FALSE(ui->busy || ui->selected_present || ui->reveal || ui->text_selected);
  EXPECT_EQ(ui->reveal_extra, 0);
  EXPECT_EQ(ui->detail_scroll, 0);
  EXPECT_FALSE(ui->pending_audit.has_value());
  EXPECT_EQ(ui->sel_start + ui->sel_end + ui->text_run_count + ui->note_caret + ui->note_line_count, 0u);
  EXPECT_EQ(ui->menu_action.kind, ActionKind::NoMenu);
  EXPECT_EQ(ui->select_all_field, FieldId::None);
  // Kept: the e-mail, the page, the generator settings, the activity fields.
  EXPECT_EQ(ui->email.as_str(), "ana@example.com");
  EXPECT_EQ(ui->page, Page::Generator);
  EXPECT_EQ(ui->gen_length, 40u);
  EXPECT_EQ(ui->concern_text.as_str(), "kept");

  ui->unlocked(VAULT);
  EXPECT_EQ(ui->page, Page::AllItems);
}

TEST(UiLock, OnlyScreensWithAnOpenVaultGoToUnlock) {
  struct Case {
    Screen from;
    Screen to;
  } const cases[] = {
      {Screen::CreateVault, Screen::CreateVault},      // no vault yet: the owner would be stranded
      {Screen::SaveSecretKey, Screen::Unlock},
      {Screen::Unlock, Screen::Unlock},
      {Screen::Main, Screen::Unlock},
      {Screen::AccountSignIn, Screen::AccountSignIn},  // no vault on this device yet
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.from));
    auto ui = Ui::make(c.from, Prefs{}, NOW_MS);
    ui->password.set(MARK);
    ui->secret_key_text.set(MARK);
    ui->lock();
    EXPECT_EQ(ui->screen, c.to);
    EXPECT_FALSE(holds(*ui, MARK));
  }
}

TEST(UiLock, TakeEditorItemLeavesNoCopy) {
  auto ui = main_window();
  EXPECT_FALSE(ui->take_editor_item().has_value());
  ui->editor_item = make_item(item::ItemKind::SignIn, MARK);
  auto taken = ui->take_editor_item();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->title.as_str(), MARK);
  EXPECT_FALSE(ui->editor_item.has_value());
  EXPECT_FALSE(holds(*ui, MARK));
}

TEST(UiTick, IdleLock) {
  struct Case {
    char const* why;
    Screen screen;
    bool idle_lock;
    uint64_t last;
    uint64_t now;
    EffectCode code;
  } const cases[] = {
      {"one millisecond short", Screen::Main, true, 1000, 900999, EffectCode::NoEffect},
      {"exactly 900000 ms", Screen::Main, true, 1000, 901000, EffectCode::LockNow},
      {"preference off", Screen::Main, false, 1000, 5'000'000, EffectCode::NoEffect},
      {"not the main window", Screen::Unlock, true, 1000, 5'000'000, EffectCode::NoEffect},
      {"clock stepped back a day", Screen::Main, true, 90'000'000, 3'600'000, EffectCode::NoEffect},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = Ui::make(c.screen, Prefs{}, c.last);
    ui->prefs.idle_lock = c.idle_lock;
    EXPECT_EQ(ui->tick(c.now).code, c.code);
    EXPECT_EQ(ui->now_ms, c.now);
  }
}

TEST(UiTick, AfterTheClockWentBackIdleTimeCountsFromTheNewReading) {
  auto ui = main_window();
  ui->last_activity_ms = 90'000'000;
  EXPECT_EQ(ui->tick(3'600'000), NO_EFFECT);
  EXPECT_EQ(ui->tick(3'600'000 + 899'999), NO_EFFECT);
  EXPECT_EQ(ui->tick(3'600'000 + 900'000), effect(EffectCode::LockNow));
}

TEST(UiCodes, EffectValue) {
  EXPECT_EQ(effect(EffectCode::ApproveApproval, 3).value(), 0x0301);
  EXPECT_EQ(Effect::from_value(0x0108), effect(EffectCode::CopyToClipboard, 1));
  EXPECT_EQ(NO_EFFECT.value(), 2);
}

TEST(UiCodes, ActionSame) {
  Id a{1}, b{2};
  struct Case {
    Action x;
    Action y;
    bool same;
  } const cases[] = {
      {Action::of(ActionKind::Lock), Action::of(ActionKind::Lock), true},
      {Action::of(ActionKind::Lock), Action::of(ActionKind::Unlock), false},
      {Action{ActionKind::Lock, {7}}, Action{ActionKind::Lock, {9}}, true},  // no payload: stray bytes ignored
      {Action::with_byte(ActionKind::OpenPage, 1), Action::with_byte(ActionKind::OpenPage, 2), false},
      {Action::with_field(ActionKind::Focus, FieldId::Title, 1), Action::with_field(ActionKind::Focus, FieldId::Title, 2), true},
      {Action::with_field(ActionKind::Focus, FieldId::ExtraName, 1), Action::with_field(ActionKind::Focus, FieldId::ExtraName, 2), false},
      {Action::with_field(ActionKind::OpenDatePicker, FieldId::ExtraValue, 0), Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry, 0), false},
      {Action::with_u16(ActionKind::CreateItem, 5), Action::with_u16(ActionKind::CreateItem, 5), true},
      {Action::with_u16(ActionKind::PickQuickDate, 30), Action::with_u16(ActionKind::PickQuickDate, 365), false},
      {Action::with_id(ActionKind::SelectItem, a), Action::with_id(ActionKind::SelectItem, a), true},
      {Action::with_id(ActionKind::SelectItem, a), Action::with_id(ActionKind::SelectItem, b), false},
  };
  for (auto const& c : cases) EXPECT_EQ(Action::same(c.x, c.y), c.same) << static_cast<int>(c.x.kind);
  EXPECT_EQ(Action::with_u16(ActionKind::CreateItem, 0x0105).payload[1], 0x05);  // bytes 2 and 3
  EXPECT_EQ(Action::with_u16(ActionKind::CreateItem, 0x0105).payload[2], 0x01);
  EXPECT_EQ(Action::with_signed(ActionKind::StepMonth, -1).signed_byte(), -1);
}

}  // namespace
}  // namespace kelvane::ui
