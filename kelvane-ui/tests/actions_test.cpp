// Actions: for each group of kinds, a table of (state before, action) to (effect with its
// parameter, state after).
#include <gtest/gtest.h>

#include <string>

#include "kelvane/core/date.hpp"
#include "kelvane/core/secret_key.hpp"
#include "ui_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using item::ItemKind;

constexpr std::string_view SECRET = "pa55-w0rd-S3CRET";

// The vault the item actions see: a sign-in, an API key, a two-step item and one with fields.
struct Vault {
  Items items;
  Vault() {
    item::Item sign_in = make_item(ItemKind::SignIn, "Mail", 1);
    sign_in.username.set("ana");
    sign_in.password.set(SECRET);
    sign_in.website.set("https://mail.example.com/login");
    sign_in.domain.set("CORP");
    item::Item api = make_item(ItemKind::ApiKey, "Gateway", 2);
    api.password.set(SECRET);
    item::Item code = make_item(ItemKind::TwoStepCode, "Bank", 3);
    give_otp(code);
    item::Item fields = make_item(ItemKind::SignIn, "Fields", 4);
    support::DeterministicRandom random(4);
    EXPECT_TRUE(item::add_extra_field(fields, random.source(), "PIN", item::FieldValueType::SecretText, true));
    EXPECT_TRUE(item::add_extra_field(fields, random.source(), "Plan", item::FieldValueType::Text, false));
    fields.extra_fields[0].value.set("4321");
    fields.extra_fields[1].value.set("gold");
    items.list = {sign_in, api, code, fields};
  }
  item::Item const& operator[](std::size_t i) const { return items.list[i]; }
};

Vault const& vault() {
  static Vault const v;
  return v;
}

enum { SIGN_IN, API_KEY, CODE, FIELDS };

void select(Ui& ui, std::size_t which) {
  ui.selected_present = true;
  ui.selected_id = vault()[which].item_id;
}

void edit(Ui& ui, std::size_t which) {
  ui.editor_item = vault()[which];
  ui.editor_is_new = false;
  ui.mode = Mode::Editor;
}

struct Row {
  char const* why;
  void (*before)(Ui&);
  Action action;
  Effect effect;
  void (*after)(Ui const&);
};

void none(Ui&) {}
void same(Ui const&) {}

void run(std::span<Row const> rows) {
  for (auto const& row : rows) {
    SCOPED_TRACE(row.why);
    auto ui = main_window();
    row.before(*ui);
    support::DeterministicRandom random;
    Effect got = ui->apply_action(vault().items.source(), row.action, random.source());
    EXPECT_EQ(got.code, row.effect.code);
    EXPECT_EQ(got.param, row.effect.param);
    row.after(*ui);
  }
}

Effect fx(EffectCode code, uint8_t param = 0) { return effect(code, param); }
Action act(ActionKind kind) { return Action::of(kind); }
Action act(ActionKind kind, uint8_t byte) { return Action::with_byte(kind, byte); }

// A Secret Key whose check characters are right.
std::string valid_secret_key() {
  std::array<uint8_t, 16> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return std::string(crypto::format_secret_key(bytes).as_str());
}

void sign_in_form(Ui& ui) {
  ui.screen = Screen::AccountSignIn;
  ui.email.set(" ana@example.com ");
  ui.password.set("correct horse");
  ui.secret_key_input.set(valid_secret_key());
}

void create_form(Ui& ui, std::string_view password, std::string_view confirm) {
  ui.screen = Screen::CreateVault;
  ui.email.set("a@b");
  ui.password.set(password);
  ui.password_confirm.set(confirm);
}

// Twelve letters of two bytes each: 24 bytes, 12 characters.
constexpr std::string_view GREEK = "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8\xCE\xB9\xCE\xBA\xCE\xBB\xCE\xBC";

TEST(Actions, Account) {
  static Row const rows[] = {
      {"ShowSignIn clears the account inputs",
       [](Ui& ui) { ui.screen = Screen::CreateVault; ui.password.set(SECRET); ui.message.set("x"); ui.account_step = AccountStep::OvixNoAccount; },
       act(ActionKind::ShowSignIn), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.screen, Screen::AccountSignIn);
         EXPECT_EQ(ui.account_step, AccountStep::Start);
         EXPECT_TRUE(all_zero(ui.password) && ui.message.empty());
         EXPECT_EQ(ui.focus_field, FieldId::Email);
       }},
      {"ShowCreate", [](Ui& ui) { ui.screen = Screen::AccountSignIn; ui.secret_key_input.set(SECRET); },
       act(ActionKind::ShowCreate), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.screen, Screen::CreateVault); EXPECT_TRUE(all_zero(ui.secret_key_input)); }},
      {"SignIn with everything right starts", sign_in_form, act(ActionKind::SignIn), fx(EffectCode::StartAccountSignIn),
       [](Ui const& ui) { EXPECT_TRUE(ui.busy); EXPECT_TRUE(ui.message.empty()); }},
      {"SignIn while busy", [](Ui& ui) { sign_in_form(ui); ui.busy = true; }, act(ActionKind::SignIn), NO_EFFECT, same},
      {"SignIn e-mail of two bytes", [](Ui& ui) { sign_in_form(ui); ui.email.set(" @b "); }, act(ActionKind::SignIn), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your email address."); EXPECT_EQ(ui.focus_field, FieldId::Email); }},
      {"SignIn e-mail not needed once Ovix knows the account",
       [](Ui& ui) { sign_in_form(ui); ui.email.clear(); ui.account_step = AccountStep::OvixKnown; },
       act(ActionKind::SignIn), fx(EffectCode::StartAccountSignIn), same},
      {"SignIn without password", [](Ui& ui) { sign_in_form(ui); ui.password.clear(); }, act(ActionKind::SignIn), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your account password."); EXPECT_EQ(ui.focus_field, FieldId::Password); }},
      {"SignIn without Secret Key", [](Ui& ui) { sign_in_form(ui); ui.secret_key_input.set("  "); }, act(ActionKind::SignIn), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.message.as_str(), "Enter your Secret Key. It is where you saved it when you created your account.");
         EXPECT_EQ(ui.focus_field, FieldId::SecretKeyInput);
       }},
      {"SignIn with a typo in the Secret Key",
       [](Ui& ui) { sign_in_form(ui); std::string key = valid_secret_key(); key.back() = key.back() == 'A' ? 'B' : 'A'; ui.secret_key_input.set(key); },
       act(ActionKind::SignIn), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.message.as_str(), "That Secret Key has a typo. Check the last two characters.");
         EXPECT_EQ(ui.focus_field, FieldId::SecretKeyInput);
         EXPECT_FALSE(ui.busy);
       }},
      {"SignInWithOvix", [](Ui& ui) { ui.ovix_available = true; ui.message.set("x"); }, act(ActionKind::SignInWithOvix),
       fx(EffectCode::StartOvixSignIn),
       [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::WaitingForOvix); EXPECT_TRUE(ui.message.empty()); EXPECT_FALSE(ui.busy); }},
      {"SignInWithOvix without Ovix", none, act(ActionKind::SignInWithOvix), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::Start); }},
      {"CancelOvix", [](Ui& ui) { ui.account_step = AccountStep::WaitingForOvix; }, act(ActionKind::CancelOvix),
       fx(EffectCode::StopOvixSignIn), [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::WaitingForOvix); }},
      {"CreateVault counts characters, not bytes", [](Ui& ui) { create_form(ui, GREEK, GREEK); },
       act(ActionKind::CreateVault), fx(EffectCode::StartCreateVault), [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
      {"CreateVault eleven characters", [](Ui& ui) { create_form(ui, GREEK.substr(2), GREEK.substr(2)); },
       act(ActionKind::CreateVault), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Use at least 12 characters."); EXPECT_EQ(ui.focus_field, FieldId::Password); }},
      {"CreateVault confirm with a trailing space", [](Ui& ui) { create_form(ui, GREEK, std::string(GREEK) + " "); },
       act(ActionKind::CreateVault), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "The passwords don't match."); EXPECT_EQ(ui.focus_field, FieldId::PasswordConfirm); }},
      {"CreateVault bad e-mail first", [](Ui& ui) { create_form(ui, "", ""); ui.email.set("nobody"); },
       act(ActionKind::CreateVault), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your email address."); }},
      {"Unlock", [](Ui& ui) { ui.screen = Screen::Unlock; ui.password.set("pw"); }, act(ActionKind::Unlock),
       fx(EffectCode::StartUnlock), [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
      {"Unlock without password", [](Ui& ui) { ui.screen = Screen::Unlock; }, act(ActionKind::Unlock), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your account password."); }},
      {"QuickUnlock", [](Ui& ui) { ui.screen = Screen::Unlock; ui.quick_unlock_on = true; }, act(ActionKind::QuickUnlock),
       fx(EffectCode::StartQuickUnlock), [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
      {"QuickUnlock when it is off", [](Ui& ui) { ui.screen = Screen::Unlock; }, act(ActionKind::QuickUnlock), NO_EFFECT, same},
      {"SecretKeySaved", [](Ui& ui) { ui.screen = Screen::SaveSecretKey; ui.secret_key_text.set(SECRET); ui.now_ms += 50; },
       act(ActionKind::SecretKeySaved), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_TRUE(all_zero(ui.secret_key_text));
         EXPECT_EQ(ui.screen, Screen::Main);
         EXPECT_EQ(ui.page, Page::AllItems);
         EXPECT_EQ(ui.last_activity_ms, ui.now_ms);
       }},
      {"CopyNewSecretKey", [](Ui& ui) { ui.secret_key_text.set(SECRET); }, act(ActionKind::CopyNewSecretKey),
       fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) {
         EXPECT_EQ(ui.clipboard_text.as_str(), SECRET);
         EXPECT_EQ(ui.toast.as_str(), "Secret Key copied. Clears in 30 seconds.");
       }},
      {"CopySecretKey", none, act(ActionKind::CopySecretKey), fx(EffectCode::CopyAccountSecretKey),
       [](Ui const& ui) { EXPECT_EQ(ui.toast.as_str(), "Secret Key copied."); }},
      {"Lock", none, act(ActionKind::Lock), fx(EffectCode::LockNow), same},
  };
  run(rows);
}

void show_prompt(Ui& ui, uint8_t is_code) {
  ApprovalPrompt prompt;
  prompt.action.set(SECRET);
  prompt.is_code = is_code;
  ui.show_approval(prompt);
  ui.grant_choice = 3;
}

TEST(Actions, AgentsAndApprovals) {
  static Row const rows[] = {
      {"SetGrantChoice above 4 reads as 4", none, act(ActionKind::SetGrantChoice, 9), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.grant_choice, 4); }},
      {"Approve with the grant choice", [](Ui& ui) { show_prompt(ui, 0); }, act(ActionKind::Approve),
       fx(EffectCode::ApproveApproval, 3), [](Ui const& ui) { EXPECT_TRUE(ui.approval_busy); EXPECT_TRUE(ui.approval.has_value()); }},
      {"Approve on a code call carries no grant", [](Ui& ui) { show_prompt(ui, 1); }, act(ActionKind::Approve),
       fx(EffectCode::ApproveApproval, 0), same},
      {"Approve a second time while the answer is under way", [](Ui& ui) { show_prompt(ui, 0); ui.approval_busy = true; },
       act(ActionKind::Approve), NO_EFFECT, same},
      {"Approve with no prompt", none, act(ActionKind::Approve), NO_EFFECT, [](Ui const& ui) { EXPECT_FALSE(ui.approval_busy); }},
      {"Deny wipes the prompt", [](Ui& ui) { show_prompt(ui, 0); }, act(ActionKind::Deny), fx(EffectCode::DenyApproval, 3),
       [](Ui const& ui) { EXPECT_FALSE(ui.approval.has_value()); EXPECT_FALSE(holds(ui, SECRET)); }},
      {"Deny a code call", [](Ui& ui) { show_prompt(ui, 1); }, act(ActionKind::Deny), fx(EffectCode::DenyApproval, 0), same},
      {"ApprovePairing", [](Ui& ui) { AgentNotice n; n.code.set("1234"); ui.set_agent_notice(n); },
       act(ActionKind::ApprovePairing), fx(EffectCode::AnswerPairing, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.agent_notice_open, 0u); EXPECT_TRUE(all_zero(ui.agent_notice.code)); }},
      {"DenyPairing", [](Ui& ui) { ui.set_agent_notice(AgentNotice{}); }, act(ActionKind::DenyPairing),
       fx(EffectCode::AnswerPairing, 0), same},
      {"DenyPairing with none held", none, act(ActionKind::DenyPairing), NO_EFFECT, same},
      {"ConfirmWithHello", [](Ui& ui) { ui.agent_request_open = 1; ui.hello_available = true; },
       act(ActionKind::ConfirmWithHello), fx(EffectCode::StartHelloConfirm), [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
      {"ConfirmWithHello without Hello", [](Ui& ui) { ui.agent_request_open = 1; }, act(ActionKind::ConfirmWithHello), NO_EFFECT, same},
      {"ConfirmWithPassword", [](Ui& ui) { ui.agent_request_open = 1; ui.password.set("pw"); },
       act(ActionKind::ConfirmWithPassword), fx(EffectCode::StartPasswordConfirm), same},
      {"ConfirmWithPassword without password", [](Ui& ui) { ui.agent_request_open = 1; },
       act(ActionKind::ConfirmWithPassword), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your account password."); }},
      {"ConfirmWithPassword with no request", [](Ui& ui) { ui.password.set("pw"); }, act(ActionKind::ConfirmWithPassword), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.busy); }},
      {"DismissRequest",
       [](Ui& ui) { ui.agent_request_open = 1; ui.agent_request.purpose.set(SECRET); ui.password.set(SECRET); ui.busy = true; },
       act(ActionKind::DismissRequest), fx(EffectCode::CancelAgentRequest),
       [](Ui const& ui) { EXPECT_EQ(ui.agent_request_open, 0u); EXPECT_FALSE(ui.busy); EXPECT_FALSE(holds(ui, SECRET)); }},
      {"DismissRequest with nothing open", none, act(ActionKind::DismissRequest), fx(EffectCode::CancelAgentRequest), same},
      {"RemoveClient", [](Ui& ui) { ui.agent_client_count = 2; }, act(ActionKind::RemoveClient, 1),
       fx(EffectCode::RemovePairedClient, 1), same},
      {"RemoveClient beyond the list", [](Ui& ui) { ui.agent_client_count = 2; }, act(ActionKind::RemoveClient, 2), NO_EFFECT, same},
      {"RevokeGrant", [](Ui& ui) { ui.agent_grant_count = 1; }, act(ActionKind::RevokeGrant, 0), fx(EffectCode::RevokeGrantAt, 0), same},
      {"StopAllAgents", none, act(ActionKind::StopAllAgents), fx(EffectCode::StopAgentAccess),
       [](Ui const& ui) { EXPECT_EQ(ui.toast.as_str(), "Agent access stopped."); }},
      {"NameNetwork", [](Ui& ui) { ui.focus_field = FieldId::NetworkName; }, act(ActionKind::NameNetwork),
       fx(EffectCode::SaveNetworkName),
       [](Ui const& ui) { EXPECT_EQ(ui.focus_field, FieldId::None); EXPECT_EQ(ui.toast.as_str(), "Network named."); }},
  };
  run(rows);
}

Action with_id(ActionKind kind, std::size_t which) { return Action::with_id(kind, vault()[which].item_id); }

TEST(Actions, ItemListAndDetail) {
  static Row const rows[] = {
      {"Focus", none, Action::with_field(ActionKind::Focus, FieldId::ExtraValue, 2), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.focus_field, FieldId::ExtraValue); EXPECT_EQ(ui.focus_index, 2); }},
      {"Focus entering the note puts the caret at its end",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->note.set("twelve bytes"); ui.focus_field = FieldId::Title; ui.note_dragging = true; },
       Action::with_field(ActionKind::Focus, FieldId::Note), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.note_caret, 12u); EXPECT_EQ(ui.note_sel_anchor, 12u); EXPECT_FALSE(ui.note_dragging); }},
      {"Focus on the note it already has keeps the caret",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->note.set("twelve bytes"); ui.focus_field = FieldId::Note; ui.note_caret = 3; },
       Action::with_field(ActionKind::Focus, FieldId::Note), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.note_caret, 3u); }},
      {"OpenPage generator makes a password", none, act(ActionKind::OpenPage, 3), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.page, Page::Generator); EXPECT_EQ(ui.generated.size(), 24u); EXPECT_TRUE(ui.scroll_to_selected); }},
      {"OpenPage keeps a generated password", [](Ui& ui) { ui.generated.set("kept"); ui.page_scroll = 80; },
       act(ActionKind::OpenPage, 3), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.generated.as_str(), "kept"); EXPECT_EQ(ui.page_scroll, 0); }},
      {"OpenPage beyond the pages", none, act(ActionKind::OpenPage, 6), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.page, Page::AllItems); }},
      {"SelectItem on the selected item keeps reveal and selection",
       [](Ui& ui) { select(ui, SIGN_IN); ui.reveal = true; ui.text_selected = true; ui.sel_end = 5; },
       with_id(ActionKind::SelectItem, SIGN_IN), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.reveal); EXPECT_TRUE(ui.text_selected); EXPECT_EQ(ui.sel_end, 5u); }},
      {"SelectItem on another item clears them",
       [](Ui& ui) { select(ui, SIGN_IN); ui.reveal = true; ui.reveal_extra = 1; ui.text_selected = true; ui.sel_end = 5; ui.detail_scroll = 9; },
       with_id(ActionKind::SelectItem, API_KEY), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_FALSE(ui.reveal || ui.text_selected);
         EXPECT_EQ(ui.reveal_extra, 0);
         EXPECT_EQ(ui.sel_end, 0u);
         EXPECT_EQ(ui.detail_scroll, 0);
         EXPECT_EQ(ui.selected_id, vault()[API_KEY].item_id);
       }},
      {"SelectItem with nothing selected", none, with_id(ActionKind::SelectItem, CODE), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.selected_present); EXPECT_EQ(ui.selected_id, vault()[CODE].item_id); }},
      {"ShowItem", [](Ui& ui) { ui.page = Page::PasswordHealth; ui.search.set("x"); ui.reveal = true; },
       with_id(ActionKind::ShowItem, API_KEY), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.page, Page::AllItems);
         EXPECT_TRUE(all_zero(ui.search));
         EXPECT_TRUE(ui.selected_present);
         EXPECT_FALSE(ui.reveal);
         EXPECT_TRUE(ui.scroll_to_selected);
       }},
      {"CopyUsername", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::CopyUsername), fx(EffectCode::CopyToClipboard, 0),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), "ana"); EXPECT_EQ(ui.toast.as_str(), "Username copied."); }},
      {"CopyUsername without selection", none, act(ActionKind::CopyUsername), NO_EFFECT, same},
      {"CopyUsername of an empty user name", [](Ui& ui) { select(ui, API_KEY); }, act(ActionKind::CopyUsername), NO_EFFECT, same},
      {"CopyPassword of a sign-in", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::CopyPassword),
       fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) {
         EXPECT_EQ(ui.toast.as_str(), "Password copied. Clears in 30 seconds.");
         ASSERT_TRUE(ui.pending_audit.has_value());
         EXPECT_EQ(ui.pending_audit->field_kind, AuditFieldKind::Password);
         EXPECT_EQ(ui.pending_audit->item_id, vault()[SIGN_IN].item_id);
         EXPECT_EQ(ui.pending_audit->vault_id, VAULT);
       }},
      {"CopyPassword of an API key", [](Ui& ui) { select(ui, API_KEY); ui.prefs.clear_clipboard = false; },
       act(ActionKind::CopyPassword), fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) {
         EXPECT_EQ(ui.toast.as_str(), "Key copied.");
         EXPECT_EQ(ui.pending_audit->action, AuditAction::Copy);
         EXPECT_EQ(ui.pending_audit->field_kind, AuditFieldKind::Key);
       }},
      {"CopyPassword of a selection that is gone",
       [](Ui& ui) { ui.selected_present = true; ui.selected_id = Id{0xEE}; }, act(ActionKind::CopyPassword), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.clipboard_text.empty()); }},
      {"CopyWebsite", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::CopyWebsite), fx(EffectCode::CopyToClipboard, 0),
       [](Ui const& ui) { EXPECT_EQ(ui.toast.as_str(), "Website copied."); }},
      {"CopyCode of any item by its id", none, with_id(ActionKind::CopyCode, CODE), fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) {
         EXPECT_EQ(ui.clipboard_text.size(), 6u);
         EXPECT_EQ(ui.toast.as_str(), "Code copied. Clears in 30 seconds.");
         EXPECT_EQ(ui.pending_audit->field_kind, AuditFieldKind::Code);
         EXPECT_EQ(ui.pending_audit->item_id, vault()[CODE].item_id);
       }},
      {"CopyCode of an item without two-step data", none, with_id(ActionKind::CopyCode, SIGN_IN), NO_EFFECT, same},
      {"ToggleReveal records the reveal", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::ToggleReveal),
       fx(EffectCode::WriteRevealAudit),
       [](Ui const& ui) { EXPECT_TRUE(ui.reveal); EXPECT_EQ(ui.pending_audit->action, AuditAction::Reveal); }},
      {"ToggleReveal hiding records nothing", [](Ui& ui) { select(ui, SIGN_IN); ui.reveal = true; },
       act(ActionKind::ToggleReveal), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.reveal); EXPECT_FALSE(ui.pending_audit.has_value()); }},
      {"ToggleReveal without selection still flips", none, act(ActionKind::ToggleReveal), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.reveal); }},
      {"CopyField of a concealed field", [](Ui& ui) { select(ui, FIELDS); }, act(ActionKind::CopyField, 0),
       fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) {
         EXPECT_EQ(ui.clipboard_text.as_str(), "4321");
         EXPECT_EQ(ui.pending_audit->field_kind, AuditFieldKind::ExtraField);
         EXPECT_EQ(ui.pending_audit->field_id, vault()[FIELDS].extra_fields[0].field_id);
       }},
      {"CopyField of a visible field", [](Ui& ui) { select(ui, FIELDS); }, act(ActionKind::CopyField, 1),
       fx(EffectCode::CopyToClipboard, 0),
       [](Ui const& ui) { EXPECT_EQ(ui.toast.as_str(), "Copied."); EXPECT_FALSE(ui.pending_audit.has_value()); }},
      {"CopyField beyond the fields", [](Ui& ui) { select(ui, FIELDS); }, act(ActionKind::CopyField, 2), NO_EFFECT, same},
      {"ToggleFieldReveal shows a concealed field", [](Ui& ui) { select(ui, FIELDS); }, act(ActionKind::ToggleFieldReveal, 0),
       fx(EffectCode::WriteRevealAudit), [](Ui const& ui) { EXPECT_EQ(ui.reveal_extra, 1); }},
      {"ToggleFieldReveal hiding it again", [](Ui& ui) { select(ui, FIELDS); ui.reveal_extra = 1; },
       act(ActionKind::ToggleFieldReveal, 0), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.reveal_extra, 0); EXPECT_FALSE(ui.pending_audit.has_value()); }},
      {"ToggleFieldReveal of a visible field", [](Ui& ui) { select(ui, FIELDS); }, act(ActionKind::ToggleFieldReveal, 1),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.reveal_extra, 2); }},
      {"ToggleFieldReveal bit wraps at 16", none, act(ActionKind::ToggleFieldReveal, 17), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.reveal_extra, 2); }},
      {"CopyDomain", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::CopyDomain), fx(EffectCode::CopyToClipboard, 0),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), "CORP"); }},
      {"CopySignInName", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::CopySignInName),
       fx(EffectCode::CopyToClipboard, 0),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), "CORP\\ana"); EXPECT_EQ(ui.toast.as_str(), "Sign-in name copied."); }},
      {"AskDelete", [](Ui& ui) { select(ui, SIGN_IN); }, act(ActionKind::AskDelete), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::ConfirmDelete); }},
      {"AskDelete without selection", none, act(ActionKind::AskDelete), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::None); }},
      {"DeleteItem", [](Ui& ui) { select(ui, SIGN_IN); ui.mode = Mode::ConfirmDelete; }, act(ActionKind::DeleteItem),
       fx(EffectCode::DeleteSelected), [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::ConfirmDelete); }},
      {"DeleteItem of an item that is gone", [](Ui& ui) { ui.selected_present = true; ui.mode = Mode::ConfirmDelete; },
       act(ActionKind::DeleteItem), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::None); }},
      {"Nothing", none, act(ActionKind::Nothing), NO_EFFECT, same},
      {"NoAction", none, act(ActionKind::NoAction), NO_EFFECT, same},
      {"NoMenu", none, act(ActionKind::NoMenu), NO_EFFECT, same},
  };
  run(rows);
}

void new_editor(Ui& ui, ItemKind kind) {
  ui.editor_item = make_item(kind, "", 7);
  ui.editor_is_new = true;
  ui.mode = Mode::Editor;
}

void with_extra(Ui& ui, item::FieldValueType type, bool concealed, std::string_view value) {
  edit(ui, SIGN_IN);
  support::DeterministicRandom random(5);
  auto index = item::add_extra_field(*ui.editor_item, random.source(), "Field", item::FieldValueType::Text, false);
  ASSERT_TRUE(index.has_value());
  // Set by hand so that a type no field should have, as read from a newer record, can be tried.
  ui.editor_item->extra_fields[*index].value_type = type;
  ui.editor_item->extra_fields[*index].concealed = concealed;
  ui.editor_item->extra_fields[*index].value.set(value);
}

item::ExtraField const& extra0(Ui const& ui) { return ui.editor_item->extra_fields[0]; }

TEST(Actions, Editor) {
  static Row const rows[] = {
      {"NewItem drops the editor's item", [](Ui& ui) { edit(ui, SIGN_IN); ui.setup_text.set(SECRET); },
       act(ActionKind::NewItem), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_FALSE(ui.editor_item.has_value());
         EXPECT_EQ(ui.mode, Mode::ChooseKind);
         EXPECT_FALSE(holds(ui, SECRET));
       }},
      {"CreateItem of an API key", [](Ui& ui) { ui.mode = Mode::ChooseKind; }, Action::with_u16(ActionKind::CreateItem, 5),
       NO_EFFECT,
       [](Ui const& ui) {
         ASSERT_TRUE(ui.editor_item.has_value());
         EXPECT_EQ(ui.editor_item->kind, ItemKind::ApiKey);
         EXPECT_EQ(ui.editor_item->vault_id, VAULT);
         EXPECT_EQ(ui.editor_item->created, static_cast<int64_t>(NOW_MS / 1000));
         EXPECT_TRUE(ui.editor_is_new);
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"CreateItem of a kind the interface does not make", [](Ui& ui) { ui.mode = Mode::ChooseKind; },
       Action::with_u16(ActionKind::CreateItem, 3), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item.has_value()); EXPECT_EQ(ui.mode, Mode::ChooseKind); }},
      {"EditItem copies the selected item", [](Ui& ui) { select(ui, API_KEY); ui.setup_error = SetupError::NotASetupKey; },
       act(ActionKind::EditItem), NO_EFFECT,
       [](Ui const& ui) {
         ASSERT_TRUE(ui.editor_item.has_value());
         EXPECT_EQ(ui.editor_item->item_id, vault()[API_KEY].item_id);
         EXPECT_FALSE(ui.editor_is_new || ui.editor_reveal);
         EXPECT_EQ(ui.setup_error, SetupError::None);
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"EditItem without selection", none, act(ActionKind::EditItem), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item.has_value()); }},
      {"CloseMode", [](Ui& ui) { edit(ui, SIGN_IN); ui.password.set(SECRET); ui.focus_field = FieldId::Title; },
       act(ActionKind::CloseMode), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.mode, Mode::None);
         EXPECT_FALSE(ui.editor_item.has_value());
         EXPECT_TRUE(all_zero(ui.password));
         EXPECT_FALSE(holds(ui, SECRET));
       }},
      {"Back from the two-step question",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.mode = Mode::TwoStepQuestion; ui.setup_open = true; ui.setup_text.set(SECRET); ui.setup_error = SetupError::ActivationCode; },
       act(ActionKind::Back), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_FALSE(ui.setup_open);
         EXPECT_TRUE(all_zero(ui.setup_text));
         EXPECT_EQ(ui.setup_error, SetupError::None);
         EXPECT_TRUE(ui.editor_item.has_value());
       }},
      {"Back elsewhere is a new item", [](Ui& ui) { edit(ui, SIGN_IN); }, act(ActionKind::Back), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::ChooseKind); EXPECT_FALSE(ui.editor_item.has_value()); }},
      {"ShowSetup", [](Ui& ui) { edit(ui, SIGN_IN); ui.mode = Mode::TwoStepQuestion; }, act(ActionKind::ShowSetup), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.setup_open); EXPECT_EQ(ui.focus_field, FieldId::SetupText); }},
      {"ShowSetup without an editor", none, act(ActionKind::ShowSetup), NO_EFFECT, [](Ui const& ui) { EXPECT_FALSE(ui.setup_open); }},
      {"UseSetupAsKey", [](Ui& ui) { edit(ui, CODE); ui.setup_text.set("  sk-live-123  "); ui.mode = Mode::TwoStepQuestion; },
       act(ActionKind::UseSetupAsKey), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->kind, ItemKind::ApiKey);
         EXPECT_FALSE(ui.editor_item->otp.has_value());
         EXPECT_EQ(ui.editor_item->password.as_str(), "sk-live-123");
         EXPECT_TRUE(all_zero(ui.setup_text));
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"ToggleEditorReveal of a saved item", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::ToggleEditorReveal),
       fx(EffectCode::WriteRevealAudit),
       [](Ui const& ui) { EXPECT_TRUE(ui.editor_reveal); EXPECT_EQ(ui.pending_audit->field_kind, AuditFieldKind::Key); }},
      {"ToggleEditorReveal of a new item", [](Ui& ui) { new_editor(ui, ItemKind::SignIn); ui.editor_item->password.set("x"); },
       act(ActionKind::ToggleEditorReveal), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.editor_reveal); EXPECT_FALSE(ui.pending_audit.has_value()); }},
      {"CopyEditorPassword of a saved item", [](Ui& ui) { edit(ui, SIGN_IN); }, act(ActionKind::CopyEditorPassword),
       fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), SECRET); EXPECT_TRUE(ui.pending_audit.has_value()); }},
      {"CopyEditorPassword of a new item is secret without audit",
       [](Ui& ui) { new_editor(ui, ItemKind::ApiKey); ui.editor_item->password.set("k"); },
       act(ActionKind::CopyEditorPassword), fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) { EXPECT_FALSE(ui.pending_audit.has_value()); EXPECT_EQ(ui.toast.as_str(), "Key copied. Clears in 30 seconds."); }},
      {"GenerateIntoEditor", [](Ui& ui) { edit(ui, SIGN_IN); ui.gen_length = 30; }, act(ActionKind::GenerateIntoEditor), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.editor_item->password.size(), 30u); EXPECT_TRUE(ui.editor_reveal); }},
      {"RemoveCode", [](Ui& ui) { edit(ui, CODE); }, act(ActionKind::RemoveCode), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item->otp.has_value()); }},
      {"AddField", [](Ui& ui) { edit(ui, FIELDS); ui.message.set("x"); }, act(ActionKind::AddField), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->extra_count, 3u);
         EXPECT_EQ(ui.focus_field, FieldId::ExtraName);
         EXPECT_EQ(ui.focus_index, 2);
         EXPECT_TRUE(ui.scroll_to_focus);
         EXPECT_TRUE(ui.message.empty());
       }},
      {"AddField with eight already",
       [](Ui& ui) {
         edit(ui, SIGN_IN);
         support::DeterministicRandom random;
         for (int i = 0; i < 8; ++i) (void)item::add_extra_field(*ui.editor_item, random.source(), "f", item::FieldValueType::Text, false);
         ui.focus_field = FieldId::Title;
       },
       act(ActionKind::AddField), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.message.as_str(), "An item holds up to 8 extra fields.");
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"AddPresetField PIN of a sign-in", [](Ui& ui) { edit(ui, SIGN_IN); }, act(ActionKind::AddPresetField, 0), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(extra0(ui).label.as_str(), "PIN");
         EXPECT_EQ(extra0(ui).value_type, item::FieldValueType::SecretText);
         EXPECT_TRUE(extra0(ui).concealed);
         EXPECT_EQ(ui.focus_field, FieldId::ExtraValue);
       }},
      {"AddPresetField backup codes of a two-step item", [](Ui& ui) { edit(ui, CODE); }, act(ActionKind::AddPresetField, 0),
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(extra0(ui).label.as_str(), "Backup codes");
         EXPECT_EQ(extra0(ui).value_type, item::FieldValueType::MultiLineText);
         EXPECT_TRUE(extra0(ui).concealed);
       }},
      {"AddPresetField Used by of an API key", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::AddPresetField, 2), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(extra0(ui).label.as_str(), "Used by"); EXPECT_FALSE(extra0(ui).concealed); }},
      {"AddPresetField beyond the presets", [](Ui& ui) { edit(ui, CODE); }, act(ActionKind::AddPresetField, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.editor_item->extra_count, 0u); }},
      {"AddPresetField of a note", [](Ui& ui) { new_editor(ui, ItemKind::PrivateNote); }, act(ActionKind::AddPresetField, 0),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.editor_item->extra_count, 0u); }},
      {"RemoveField", [](Ui& ui) { edit(ui, FIELDS); ui.focus_field = FieldId::ExtraName; }, act(ActionKind::RemoveField, 0),
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->extra_count, 1u);
         EXPECT_EQ(extra0(ui).label.as_str(), "Plan");
         EXPECT_EQ(ui.focus_field, FieldId::None);
       }},
      {"ToggleAgentAccess on a sign-in takes the host and Basic",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->website.set("https://MAIL.Example.com/login"); },
       act(ActionKind::ToggleAgentAccess), NO_EFFECT,
       [](Ui const& ui) {
         auto const& policy = ui.editor_item->agent_policy;
         EXPECT_TRUE(policy.allow);
         EXPECT_EQ(policy.hosts.as_str(), "mail.example.com");
         EXPECT_EQ(policy.auth, item::AgentAuth::Basic);
         EXPECT_EQ(ui.focus_field, FieldId::AgentHosts);
         EXPECT_TRUE(ui.scroll_to_focus);
       }},
      {"ToggleAgentAccess keeps hosts already written and an API key's bearer form",
       [](Ui& ui) { edit(ui, API_KEY); ui.editor_item->website.set("https://a.example"); ui.editor_item->agent_policy.hosts.set("b.example"); },
       act(ActionKind::ToggleAgentAccess), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->agent_policy.hosts.as_str(), "b.example");
         EXPECT_EQ(ui.editor_item->agent_policy.auth, item::AgentAuth::Bearer);
       }},
      {"ToggleAgentAccess off", [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->agent_policy.allow = true; },
       act(ActionKind::ToggleAgentAccess), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item->agent_policy.allow); EXPECT_EQ(ui.focus_field, FieldId::None); }},
      {"SetAgentAuth Basic", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::SetAgentAuth, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.editor_item->agent_policy.auth, item::AgentAuth::Basic); }},
      {"SetAgentAuth above 2 is the named header", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::SetAgentAuth, 7),
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->agent_policy.auth, item::AgentAuth::Header);
         EXPECT_EQ(ui.focus_field, FieldId::AgentHeader);
       }},
      {"an editor action without an editor", none, act(ActionKind::RemoveCode), NO_EFFECT, same},
  };
  run(rows);
}

TEST(Actions, ValueTypeCycle) {
  using item::FieldValueType;
  struct Case {
    char const* why;
    FieldValueType type;
    bool concealed;
    std::string_view value;
    FieldValueType next_type;
    bool next_concealed;
    std::string_view next_value;
  } const cases[] = {
      {"text to hidden", FieldValueType::Text, false, "a b", FieldValueType::SecretText, true, "a b"},
      {"hidden to date, a date kept and rewritten", FieldValueType::SecretText, true, "2027-03-04", FieldValueType::Date, false,
       "03/04/2027"},
      {"hidden to date, not a date emptied", FieldValueType::SecretText, true, "soon", FieldValueType::Date, false, ""},
      {"date to lines", FieldValueType::Date, false, "03/04/2027", FieldValueType::MultiLineText, false, "03/04/2027"},
      {"lines to hidden lines keep their line feeds", FieldValueType::MultiLineText, false, "a\nb", FieldValueType::MultiLineText,
       true, "a\nb"},
      {"hidden lines to text joins the lines", FieldValueType::MultiLineText, true, "one\ntwo\n\nthree", FieldValueType::Text,
       false, "one two  three"},
      {"hidden text shown as plain counts as hidden", FieldValueType::SecretText, false, "x", FieldValueType::Date, false, ""},
      {"a date marked concealed counts as a date", FieldValueType::Date, true, "x", FieldValueType::MultiLineText, false, "x"},
      {"an unknown type counts as text", FieldValueType::OtpParams, false, "x", FieldValueType::SecretText, true, "x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = main_window();
    with_extra(*ui, c.type, c.concealed, c.value);
    support::DeterministicRandom random;
    EXPECT_EQ(ui->apply_action(vault().items.source(), act(ActionKind::CycleFieldType, 0), random.source()), NO_EFFECT);
    EXPECT_EQ(extra0(*ui).value_type, c.next_type);
    EXPECT_EQ(extra0(*ui).concealed, c.next_concealed);
    EXPECT_EQ(extra0(*ui).value.as_str(), c.next_value);
  }
}

int64_t day(int64_t y, int64_t m, int64_t d) { return *date::from_civil(y, m, d); }
uint64_t noon_ms(int64_t y, int64_t m, int64_t d) { return static_cast<uint64_t>(day(y, m, d) + 43200) * 1000; }

void picker_on_expiry(Ui& ui) {
  edit(ui, SIGN_IN);
  ui.date_picker_field = FieldId::Expiry;
  ui.message.set("x");
}

void calendar(Ui& ui, uint64_t year, uint64_t month) {
  ui.cal_year = year;
  ui.cal_month = month;
}

std::string_view expiry(Ui const& ui) { return ui.editor_item->expires.as_str(); }

TEST(Actions, DatePicker) {
  static Row const rows[] = {
      {"OpenDatePicker on a date shows its month", [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->expires.set("11/30/2031"); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.date_picker_field, FieldId::Expiry);
         EXPECT_EQ(ui.focus_field, FieldId::Expiry);
         EXPECT_EQ(ui.cal_year, 2031u);
         EXPECT_EQ(ui.cal_month, 11u);
       }},
      {"OpenDatePicker on an empty field shows today's month",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.now_ms = noon_ms(2030, 7, 9); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 2030u); EXPECT_EQ(ui.cal_month, 7u); }},
      {"OpenDatePicker on a field that is no date", [](Ui& ui) { edit(ui, SIGN_IN); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::Title), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.date_picker_field, FieldId::None); }},
      {"OpenDatePicker on a date extra field",
       [](Ui& ui) { with_extra(ui, item::FieldValueType::Date, false, "02/01/2029"); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::ExtraValue, 0), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.date_picker_field, FieldId::ExtraValue);
         EXPECT_EQ(ui.focus_index, 0);
         EXPECT_EQ(ui.cal_month, 2u);
       }},
      {"StepMonth back from January 1970 holds the year", [](Ui& ui) { calendar(ui, 1970, 1); },
       Action::with_signed(ActionKind::StepMonth, -1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 1970u); EXPECT_EQ(ui.cal_month, 12u); }},
      {"StepMonth on from December 9999 holds the year", [](Ui& ui) { calendar(ui, 9999, 12); },
       Action::with_signed(ActionKind::StepMonth, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 9999u); EXPECT_EQ(ui.cal_month, 1u); }},
      {"StepMonth across a year", [](Ui& ui) { calendar(ui, 2026, 11); }, Action::with_signed(ActionKind::StepMonth, 3),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 2027u); EXPECT_EQ(ui.cal_month, 2u); }},
      {"StepMonth back across a year", [](Ui& ui) { calendar(ui, 2026, 2); }, Action::with_signed(ActionKind::StepMonth, -14),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 2024u); EXPECT_EQ(ui.cal_month, 12u); }},
      {"PickDay", [](Ui& ui) { picker_on_expiry(ui); calendar(ui, 2027, 2); }, act(ActionKind::PickDay, 28), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(expiry(ui), "02/28/2027");
         EXPECT_EQ(ui.date_picker_field, FieldId::None);
         EXPECT_TRUE(ui.message.empty());
       }},
      {"PickDay that does not exist", [](Ui& ui) { picker_on_expiry(ui); calendar(ui, 2027, 2); }, act(ActionKind::PickDay, 29),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), ""); EXPECT_EQ(ui.date_picker_field, FieldId::Expiry); }},
      {"PickQuickDate 365 from 29 February", [](Ui& ui) { picker_on_expiry(ui); ui.now_ms = noon_ms(2028, 2, 29); },
       Action::with_u16(ActionKind::PickQuickDate, 365), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(expiry(ui), "02/28/2029"); EXPECT_EQ(ui.date_picker_field, FieldId::None); }},
      {"PickQuickDate 365 is the same day next year", [](Ui& ui) { picker_on_expiry(ui); ui.now_ms = noon_ms(2027, 2, 28); },
       Action::with_u16(ActionKind::PickQuickDate, 365), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), "02/28/2028"); }},
      {"PickQuickDate 30 days", [](Ui& ui) { picker_on_expiry(ui); ui.now_ms = noon_ms(2028, 2, 15); },
       Action::with_u16(ActionKind::PickQuickDate, 30), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), "03/16/2028"); }},
      {"PickQuickDate into an extra field",
       [](Ui& ui) {
         with_extra(ui, item::FieldValueType::Date, false, "01/01/2020");
         ui.date_picker_field = FieldId::ExtraValue;
         ui.now_ms = noon_ms(2028, 1, 1);
       },
       Action::with_u16(ActionKind::PickQuickDate, 7), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(extra0(ui).value.as_str(), "01/08/2028"); }},
      {"ClearDate", [](Ui& ui) { picker_on_expiry(ui); ui.editor_item->expires.set("01/02/2030"); }, act(ActionKind::ClearDate),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), ""); EXPECT_EQ(ui.date_picker_field, FieldId::None); }},
      {"CloseDatePicker", picker_on_expiry, act(ActionKind::CloseDatePicker), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.date_picker_field, FieldId::None); EXPECT_EQ(ui.message.as_str(), "x"); }},
  };
  run(rows);
}

TEST(Actions, Generator) {
  static Row const rows[] = {
      {"StepLength below 8 stays 8", [](Ui& ui) { ui.gen_length = 8; }, Action::with_signed(ActionKind::StepLength, -1),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.gen_length, 8u); EXPECT_EQ(ui.generated.size(), 8u); }},
      {"StepLength above 64 stays 64", [](Ui& ui) { ui.gen_length = 64; }, Action::with_signed(ActionKind::StepLength, 1),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.gen_length, 64u); EXPECT_EQ(ui.generated.size(), 64u); }},
      {"StepLength by four", none, Action::with_signed(ActionKind::StepLength, 4), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.gen_length, 28u); }},
      {"ToggleGenOption upper", none, act(ActionKind::ToggleGenOption, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.gen_upper); EXPECT_TRUE(ui.gen_lower); EXPECT_EQ(ui.generated.size(), 24u); }},
      {"ToggleGenOption 9 is look-alikes", none, act(ActionKind::ToggleGenOption, 9), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.gen_avoid_lookalikes); }},
      {"ToggleGenOption off the last class leaves lower case",
       [](Ui& ui) { ui.gen_upper = ui.gen_digits = ui.gen_symbols = false; }, act(ActionKind::ToggleGenOption, 0), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_TRUE(ui.gen_lower);
         for (uint8_t b : ui.generated.raw()) EXPECT_TRUE(b >= 'a' && b <= 'z');
       }},
      {"Regenerate", [](Ui& ui) { ui.generated.set("old"); }, act(ActionKind::Regenerate), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.generated.size(), 24u); }},
      {"CopyGenerated", [](Ui& ui) { ui.generated.set("g3n"); }, act(ActionKind::CopyGenerated), fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), "g3n"); EXPECT_EQ(ui.toast.as_str(), "Password copied. Clears in 30 seconds."); }},
      {"CopyGenerated of nothing", none, act(ActionKind::CopyGenerated), NO_EFFECT, same},
  };
  run(rows);
}

TEST(Actions, GeneratorFailureKeepsThePassword) {
  auto ui = main_window();
  ui->generated.set("kept");
  support::FailingRandom dead;
  EXPECT_EQ(ui->apply_action(vault().items.source(), act(ActionKind::Regenerate), dead.source()), NO_EFFECT);
  EXPECT_EQ(ui->generated.as_str(), "kept");
}

TEST(Actions, SettingsAndWindow) {
  static Row const rows[] = {
      {"OpenSettings", [](Ui& ui) { ui.page_scroll = 10; }, act(ActionKind::OpenSettings), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.page, Page::Settings); EXPECT_EQ(ui.page_scroll, 0); }},
      {"TogglePref clear clipboard", none, act(ActionKind::TogglePref, 1), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_FALSE(ui.prefs.clear_clipboard); EXPECT_TRUE(ui.prefs.idle_lock); }},
      {"TogglePref hello on open", none, act(ActionKind::TogglePref, 6), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_FALSE(ui.prefs.hello_on_open); }},
      {"TogglePref above 6 is the idle lock", none, act(ActionKind::TogglePref, 40), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_FALSE(ui.prefs.idle_lock); }},
      {"SetAppearance", none, act(ActionKind::SetAppearance, 2), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_EQ(ui.prefs.appearance, Appearance::Dark); }},
      {"SetOnClose above 2 reads as 2", none, act(ActionKind::SetOnClose, 9), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_EQ(ui.prefs.on_close, OnClose::Quit); }},
      {"ToggleHelloUnlock off", [](Ui& ui) { ui.quick_unlock_on = true; }, act(ActionKind::ToggleHelloUnlock),
       fx(EffectCode::TurnOffHelloUnlock), same},
      {"ToggleHelloUnlock asks for the password", [](Ui& ui) { ui.hello_available = true; ui.password.set(SECRET); },
       act(ActionKind::ToggleHelloUnlock), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::HelloPassword); EXPECT_EQ(ui.focus_field, FieldId::Password); EXPECT_TRUE(all_zero(ui.password)); }},
      {"ToggleHelloUnlock without Hello", none, act(ActionKind::ToggleHelloUnlock), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::None); }},
      {"TurnOnHello", [](Ui& ui) { ui.mode = Mode::HelloPassword; ui.password.set("pw"); }, act(ActionKind::TurnOnHello),
       fx(EffectCode::StartHelloSetup), [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
      {"TurnOnHello without password", [](Ui& ui) { ui.mode = Mode::HelloPassword; }, act(ActionKind::TurnOnHello), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your account password."); }},
      {"ToggleVetora", none, act(ActionKind::ToggleVetora), fx(EffectCode::ApplyVetoraSwitch),
       [](Ui const& ui) { EXPECT_TRUE(ui.vetora_on); }},
      {"UseVetoraItem", [](Ui& ui) { ui.vetora_item_count = 2; }, act(ActionKind::UseVetoraItem, 1), fx(EffectCode::SetVetoraItem, 1),
       same},
      {"UseVetoraItem beyond the list", [](Ui& ui) { ui.vetora_item_count = 2; }, act(ActionKind::UseVetoraItem, 2), NO_EFFECT, same},
      {"AskSyncPassword", [](Ui& ui) { ui.password.set(SECRET); ui.message.set("x"); }, act(ActionKind::AskSyncPassword), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::SyncPassword); EXPECT_TRUE(all_zero(ui.password) && ui.message.empty()); }},
      {"TurnOnSyncOvix with Ovix", [](Ui& ui) { ui.password.set("pw"); ui.ovix_available = true; }, act(ActionKind::TurnOnSyncOvix),
       fx(EffectCode::StartTurnOnSync, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::WaitingForOvix); EXPECT_TRUE(ui.busy); }},
      {"TurnOnSyncOvix without Ovix", [](Ui& ui) { ui.password.set("pw"); }, act(ActionKind::TurnOnSyncOvix),
       fx(EffectCode::StartTurnOnSync, 0), [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::Start); }},
      {"TurnOnSync", [](Ui& ui) { ui.password.set("pw"); ui.ovix_available = true; }, act(ActionKind::TurnOnSync),
       fx(EffectCode::StartTurnOnSync, 0), [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::Start); }},
      {"TurnOnSync while busy", [](Ui& ui) { ui.password.set("pw"); ui.busy = true; }, act(ActionKind::TurnOnSync), NO_EFFECT, same},
      {"TurnOnSync without password", none, act(ActionKind::TurnOnSync), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.focus_field, FieldId::Password); EXPECT_FALSE(ui.busy); }},
      {"SyncNow", [](Ui& ui) { ui.sync_on = true; ui.sync_status.set("Synced."); }, act(ActionKind::SyncNow),
       fx(EffectCode::StartSyncNow), [](Ui const& ui) { EXPECT_TRUE(ui.sync_running); EXPECT_TRUE(ui.sync_status.empty()); }},
      {"SyncNow while one runs", [](Ui& ui) { ui.sync_on = true; ui.sync_running = true; }, act(ActionKind::SyncNow), NO_EFFECT, same},
      {"SyncNow with sync off", none, act(ActionKind::SyncNow), NO_EFFECT, [](Ui const& ui) { EXPECT_FALSE(ui.sync_running); }},
      {"KeepRunning remembered", [](Ui& ui) { ui.close_dialog = true; ui.close_dont_ask = true; }, act(ActionKind::KeepRunning),
       fx(EffectCode::HideToTray),
       [](Ui const& ui) { EXPECT_FALSE(ui.close_dialog); EXPECT_EQ(ui.prefs.on_close, OnClose::KeepRunning); }},
      {"QuitApp asked again next time", [](Ui& ui) { ui.close_dialog = true; }, act(ActionKind::QuitApp), fx(EffectCode::QuitNow),
       [](Ui const& ui) { EXPECT_FALSE(ui.close_dialog); EXPECT_EQ(ui.prefs.on_close, OnClose::Ask); }},
      {"QuitApp remembered", [](Ui& ui) { ui.close_dialog = true; ui.close_dont_ask = true; }, act(ActionKind::QuitApp),
       fx(EffectCode::QuitNow), [](Ui const& ui) { EXPECT_EQ(ui.prefs.on_close, OnClose::Quit); }},
      {"CancelClose", [](Ui& ui) { ui.close_dialog = true; }, act(ActionKind::CancelClose), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.close_dialog); }},
      {"ToggleDontAsk", none, act(ActionKind::ToggleDontAsk), NO_EFFECT, [](Ui const& ui) { EXPECT_TRUE(ui.close_dont_ask); }},
  };
  run(rows);
}

void open_entry(Ui& ui, std::string_view link) {
  ui.activity_row_count = 3;
  ui.activity_open = 1;
  ui.link_text.set(link);
  ui.focus_field = FieldId::Link;
}

constexpr std::string_view TICKET_MESSAGE = "Give a ticket key like OTH-2151, or an address that starts with https://.";

TEST(Actions, Activity) {
  static Row const rows[] = {
      {"OpenActivity", [](Ui& ui) { ui.activity_open = 2; ui.page_scroll = 5; }, act(ActionKind::OpenActivity),
       fx(EffectCode::LoadActivity),
       [](Ui const& ui) { EXPECT_EQ(ui.page, Page::Activity); EXPECT_EQ(ui.activity_open, 255); EXPECT_EQ(ui.page_scroll, 0); }},
      {"SetSeverityFilter 7 sets 3", none, act(ActionKind::SetSeverityFilter, 7), fx(EffectCode::LoadActivity),
       [](Ui const& ui) { EXPECT_EQ(ui.activity_severity, 3); }},
      {"SetAgentFilter 9 with three names sets 3", [](Ui& ui) { ui.activity_agent_count = 3; ui.activity_open = 0; },
       act(ActionKind::SetAgentFilter, 9), fx(EffectCode::LoadActivity),
       [](Ui const& ui) { EXPECT_EQ(ui.activity_agent, 3); EXPECT_EQ(ui.activity_open, 255); }},
      {"ToggleActivityEntry opens", [](Ui& ui) { ui.concern_text.set("c"); ui.link_text.set("l"); ui.concern_error.set("e"); },
       act(ActionKind::ToggleActivityEntry, 4), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.activity_open, 4);
         EXPECT_TRUE(all_zero(ui.concern_text) && all_zero(ui.link_text) && all_zero(ui.concern_error));
       }},
      {"ToggleActivityEntry closes the open one", [](Ui& ui) { ui.activity_open = 4; }, act(ActionKind::ToggleActivityEntry, 4),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.activity_open, 255); }},
      {"AddConcern", [](Ui& ui) { open_entry(ui, ""); ui.concern_text.set("odd"); }, act(ActionKind::AddConcern),
       fx(EffectCode::AddConcernNote, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.toast.as_str(), "Concern added."); EXPECT_EQ(ui.focus_field, FieldId::None); }},
      {"AddConcern with no entry open", [](Ui& ui) { ui.activity_row_count = 3; }, act(ActionKind::AddConcern), NO_EFFECT, same},
      {"AddLink with a ticket key", [](Ui& ui) { open_entry(ui, " OTH-2151 "); ui.concern_error.set("old"); },
       act(ActionKind::AddLink), fx(EffectCode::AddLinkNote, 1),
       [](Ui const& ui) { EXPECT_TRUE(ui.concern_error.empty()); EXPECT_EQ(ui.toast.as_str(), "Link added."); }},
      {"AddLink ticket of eleven letters", [](Ui& ui) { open_entry(ui, "ABCDEFGHIJK-12"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE);
         EXPECT_EQ(ui.focus_field, FieldId::Link);
         EXPECT_TRUE(ui.toast.empty());
       }},
      {"AddLink ticket without digits", [](Ui& ui) { open_entry(ui, "OTH-"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE); }},
      {"AddLink ticket of eight digits", [](Ui& ui) { open_entry(ui, "OTH-12345678"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE); }},
      {"AddLink link of 10 bytes", [](Ui& ui) { open_entry(ui, "http://a.b"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE); }},
      {"AddLink link of 11 bytes", [](Ui& ui) { open_entry(ui, "http://a.bc"); }, act(ActionKind::AddLink),
       fx(EffectCode::AddLinkNote, 1), same},
      {"AddLink with the open row beyond the rows", [](Ui& ui) { open_entry(ui, "OTH-1"); ui.activity_open = 3; },
       act(ActionKind::AddLink), NO_EFFECT, [](Ui const& ui) { EXPECT_TRUE(ui.concern_error.empty()); }},
  };
  run(rows);
}

TEST(Actions, CopyKindsWaitForTheirHandler) {
  auto ui = main_window();
  select(*ui, SIGN_IN);
  support::DeterministicRandom random;
  for (auto kind : {ActionKind::CopyTitle, ActionKind::CopyNote, ActionKind::SelectAll, ActionKind::MenuTextField})
    EXPECT_EQ(ui->apply_action(vault().items.source(), act(kind), random.source()), NO_EFFECT);
}

}  // namespace
}  // namespace kelvane::ui
