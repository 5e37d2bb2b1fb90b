// Actions of the first run, sign-in and unlock, the agents' prompts, the item list and the item
// detail: for each group of kinds, a table of (state before, action) to (effect with its
// parameter, state after).
#include <gtest/gtest.h>

#include <string>

#include "action_rows.hpp"
#include "kelvane/core/secret_key.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;

// A Secret Key whose check characters are right.
std::string valid_secret_key() {
  std::array<uint8_t, 16> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return std::string(crypto::format_secret_key(bytes).as_str());
}

void sign_in_form(Ui& ui) {
  ui.screen = Screen::AccountSignIn;
  ui.server_label.set("sync.example.com");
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
       [](Ui& ui) {
         ui.screen = Screen::CreateVault;
         ui.server_label.set("sync.example.com");
         ui.password.set(SECRET);
         ui.message.set("x");
         ui.account_step = AccountStep::OvixNoAccount;
       },
       act(ActionKind::ShowSignIn), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.screen, Screen::AccountSignIn);
         EXPECT_EQ(ui.account_step, AccountStep::Start);
         EXPECT_TRUE(all_zero(ui.password) && ui.message.empty());
         EXPECT_EQ(ui.focus_field, FieldId::Email);
       }},
      {"ShowSignIn without a sync server: the card has no field to focus",
       [](Ui& ui) { ui.screen = Screen::CreateVault; }, act(ActionKind::ShowSignIn), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.screen, Screen::AccountSignIn);
         EXPECT_EQ(ui.focus_field, FieldId::None);
       }},
      {"SignIn without a sync server could only fail: nothing starts",
       [](Ui& ui) { sign_in_form(ui); ui.server_label.clear(); }, act(ActionKind::SignIn), NO_EFFECT, same},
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

}  // namespace
}  // namespace kelvane::ui
