// First run, account sign-in and unlock; the agent requests, pairings and approvals the owner
// answers.
#include "kelvane/core/secret_key.hpp"
#include "kelvane/core/typed_text.hpp"
#include "areas.hpp"

namespace kelvane::ui::actions {

namespace {

// The only test an e-mail gets: trimmed, it holds an at sign and is at least 3 bytes long.
bool email_given(Ui& ui) {
  std::string_view email = text::trim_white_space(ui.email.as_str());
  if (email.size() >= 3 && email.find('@') != std::string_view::npos) return true;
  refuse(ui, "Enter your email address.", FieldId::Email);
  return false;
}

// Characters, not bytes: every byte that does not continue a character starts one.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

void show_account_screen(Ui& ui, Screen screen) {
  ui.screen = screen;
  ui.account_step = AccountStep::Start;
  ui.clear_account_inputs();
  ui.message.clear();
  // Without a sync server the sign-in card has no fields.
  bool const fields = screen != Screen::AccountSignIn || ui.sync_server_set_up();
  ui.focus_field = fields ? FieldId::Email : FieldId::None;
}

Effect sign_in(Ui& ui) {
  // Without a sync server there is no account to sign in to: the card offers no sign-in, and
  // Enter does nothing.
  if (ui.busy || !ui.sync_server_set_up()) return NO_EFFECT;
  if (ui.account_step != AccountStep::OvixKnown && !email_given(ui)) return NO_EFFECT;
  if (!password_given(ui)) return NO_EFFECT;
  std::string_view key = text::trim_white_space(ui.secret_key_input.as_str());
  if (key.empty())
    return refuse(ui, "Enter your Secret Key. It is where you saved it when you created your account.",
                  FieldId::SecretKeyInput);
  if (!crypto::parse_secret_key(key))
    return refuse(ui, "That Secret Key has a typo. Check the last two characters.", FieldId::SecretKeyInput);
  return start(ui, EffectCode::StartAccountSignIn);
}

Effect create_vault(Ui& ui) {
  if (!email_given(ui)) return NO_EFFECT;
  if (char_count(ui.password.as_str()) < 12) return refuse(ui, "Use at least 12 characters.", FieldId::Password);
  if (!(ui.password_confirm == ui.password))
    return refuse(ui, "The passwords don't match.", FieldId::PasswordConfirm);
  return start(ui, EffectCode::StartCreateVault);
}

// A pairing is answered once: the notice goes whatever the answer.
Effect answer_pairing(Ui& ui, bool approve) {
  bool held = ui.agent_notice_open != 0;
  wipe(ui.agent_notice);
  ui.agent_notice_open = 0;
  return held ? effect(EffectCode::AnswerPairing, approve ? 1 : 0) : NO_EFFECT;
}

// A code call is answered once and never stores a grant, so its answer carries no choice.
uint8_t approval_param(Ui const& ui) { return ui.approval->is_code == 1 ? 0 : ui.grant_choice; }

}  // namespace

std::optional<Effect> account(Context& c, Action a) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::ShowSignIn: show_account_screen(ui, Screen::AccountSignIn); return NO_EFFECT;
    case ActionKind::ShowCreate: show_account_screen(ui, Screen::CreateVault); return NO_EFFECT;
    case ActionKind::SignIn: return sign_in(ui);
    case ActionKind::SignInWithOvix:
      if (ui.busy || !ui.ovix_available) return NO_EFFECT;
      ui.message.clear();
      ui.account_step = AccountStep::WaitingForOvix;
      return effect(EffectCode::StartOvixSignIn);
    case ActionKind::CancelOvix: return effect(EffectCode::StopOvixSignIn);
    case ActionKind::CreateVault: return create_vault(ui);
    case ActionKind::Unlock:
      if (!password_given(ui)) return NO_EFFECT;
      return start(ui, EffectCode::StartUnlock);
    case ActionKind::QuickUnlock:
      if (ui.screen != Screen::Unlock || !ui.quick_unlock_on || ui.busy) return NO_EFFECT;
      return start(ui, EffectCode::StartQuickUnlock);
    case ActionKind::SecretKeySaved:
      ui.secret_key_text.clear();
      ui.screen = Screen::Main;
      ui.page = Page::AllItems;  // the main window always opens on all items
      ui.focus_field = FieldId::None;
      ui.last_activity_ms = ui.now_ms;
      return NO_EFFECT;
    case ActionKind::CopyNewSecretKey:
      ui.clipboard_text.set(ui.secret_key_text.as_str());
      return ui.copied("Secret Key copied.", true);
    case ActionKind::CopySecretKey:
      ui.show_toast("Secret Key copied.");
      return effect(EffectCode::CopyAccountSecretKey);
    case ActionKind::Lock: return effect(EffectCode::LockNow);
    default: return std::nullopt;
  }
}

std::optional<Effect> agents(Context& c, Action a) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::SetGrantChoice:
      ui.grant_choice = std::min<uint8_t>(a.byte(), GRANT_UNTIL_REVOKED);
      return NO_EFFECT;
    case ActionKind::Approve:
      if (!ui.approval || ui.approval_busy) return NO_EFFECT;
      ui.approval_busy = true;
      return effect(EffectCode::ApproveApproval, approval_param(ui));
    case ActionKind::Deny: {
      if (!ui.approval || ui.approval_busy) return NO_EFFECT;
      uint8_t param = approval_param(ui);
      ui.clear_approval();
      return effect(EffectCode::DenyApproval, param);
    }
    case ActionKind::ApprovePairing: return answer_pairing(ui, true);
    case ActionKind::DenyPairing: return answer_pairing(ui, false);
    case ActionKind::ConfirmWithHello:
      if (ui.agent_request_open == 0 || !ui.hello_available || ui.busy) return NO_EFFECT;
      return start(ui, EffectCode::StartHelloConfirm);
    case ActionKind::ConfirmWithPassword:
      if (ui.agent_request_open == 0 || ui.busy || !password_given(ui)) return NO_EFFECT;
      return start(ui, EffectCode::StartPasswordConfirm);
    case ActionKind::DismissRequest:
      wipe(ui.agent_request);
      ui.agent_request_open = 0;
      ui.password.clear();
      ui.waiting_notice.clear();
      ui.busy = false;
      return effect(EffectCode::CancelAgentRequest);
    case ActionKind::RemoveClient:
      if (a.byte() >= ui.agent_client_count) return NO_EFFECT;
      return effect(EffectCode::RemovePairedClient, a.byte());
    case ActionKind::RevokeGrant:
      if (a.byte() >= ui.agent_grant_count) return NO_EFFECT;
      return effect(EffectCode::RevokeGrantAt, a.byte());
    case ActionKind::StopAllAgents:
      ui.show_toast("Agent access stopped.");
      return effect(EffectCode::StopAgentAccess);
    case ActionKind::NameNetwork:
      ui.focus_field = FieldId::None;
      ui.show_toast("Network named.");
      return effect(EffectCode::SaveNetworkName);
    default: return std::nullopt;
  }
}

}  // namespace kelvane::ui::actions
