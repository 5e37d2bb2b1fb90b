// Named states of the cards before the vault is open: creating a vault (full and compact, a
// typed password, an error, busy), the new Secret Key (and one too wide for its box), unlocking
// (with and without Windows Hello, busy, a waiting agent, an error) and signing in to an account
// at every Ovix step, compact and busy.
#include <array>

#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::AccountStep;
using ui::Screen;
using ui::Ui;

constexpr std::string_view SAMPLE_SECRET_KEY = "C1-7QKD2-M4XRT-9BWPA-3HNZE-F6JV8C-2K";

void create(Ui& ui, FakeItems const&) {
  ui.screen = Screen::CreateVault;
  ui.focus_field = ui::FieldId::Email;
}

void create_typed(Ui& ui, FakeItems const& items) {
  create(ui, items);
  ui.email.set("ana@example.com");
  ui.password.set("correct horse battery");
  ui.password_confirm.set("correct horse");
  ui.focus_field = ui::FieldId::PasswordConfirm;
  ui.message.set("The two passwords don't match.");
}

void create_busy(Ui& ui, FakeItems const& items) {
  create_typed(ui, items);
  ui.password_confirm.set("correct horse battery");
  ui.message.clear();
  ui.busy = true;
}

void secret_key(Ui& ui, FakeItems const&) {
  ui.screen = Screen::SaveSecretKey;
  ui.secret_key_text.set(SAMPLE_SECRET_KEY);
}

void unlock(Ui& ui, FakeItems const&) {
  ui.screen = Screen::Unlock;
  ui.email.set("ana@example.com");
  ui.focus_field = ui::FieldId::Password;
}

void unlock_error(Ui& ui, FakeItems const& items) {
  unlock(ui, items);
  ui.message.set("That password didn't open the vault. Check Caps Lock and try again; after five more tries "
                 "Kelvane waits a minute before the next one.");
}

void unlock_hello(Ui& ui, FakeItems const& items) {
  unlock(ui, items);
  ui.quick_unlock_on = true;
}

void unlock_hello_busy(Ui& ui, FakeItems const& items) {
  unlock_hello(ui, items);
  ui.busy = true;
}

void unlock_waiting(Ui& ui, FakeItems const& items) {
  unlock_hello(ui, items);
  ui.waiting_notice.set("Desk assistant is waiting for you.");
}

void sign_in(Ui& ui, FakeItems const&) {
  ui.screen = Screen::AccountSignIn;
  ui.server_label.set("sync.example.com");
  ui.focus_field = ui::FieldId::Email;
}

// No sync server is set up (SERVER.JSON absent, as after `make run`): nothing to sign in to.
void sign_in_no_server(Ui& ui, FakeItems const&) {
  ui.screen = Screen::AccountSignIn;
  ui.focus_field = ui::FieldId::None;
}

void sign_in_error(Ui& ui, FakeItems const& items) {
  sign_in(ui, items);
  ui.email.set("ana@example.com");
  ui.secret_key_input.set("C1-7QKD2-M4XRT");
  ui.message.set("That Secret Key is not complete. It has 36 characters and starts with C1.");
}

void sign_in_busy(Ui& ui, FakeItems const& items) {
  sign_in_error(ui, items);
  ui.message.clear();
  ui.busy = true;
}

void ovix(Ui& ui, FakeItems const& items) {
  sign_in(ui, items);
  ui.ovix_available = true;
}

void ovix_busy(Ui& ui, FakeItems const& items) {
  ovix(ui, items);
  ui.busy = true;
}

void ovix_waiting(Ui& ui, FakeItems const& items) {
  ovix(ui, items);
  ui.account_step = AccountStep::WaitingForOvix;
}

void ovix_known(Ui& ui, FakeItems const& items) {
  ovix(ui, items);
  ui.account_step = AccountStep::OvixKnown;
  ui.identity.set("ana@example.com");
  ui.focus_field = ui::FieldId::Password;
}

void ovix_no_account(Ui& ui, FakeItems const& items) {
  ovix(ui, items);
  ui.account_step = AccountStep::OvixNoAccount;
  ui.identity.set("someone.else@example.net");
}

constexpr std::array<NamedState, 22> STATES = {{
    {"create-vault", 900, 740, create},
    {"create-vault-compact", 900, 600, create},
    {"create-vault-typed", 900, 740, create_typed},
    {"create-vault-busy", 900, 600, create_busy},
    {"secret-key", 900, 600, secret_key},
    {"secret-key-narrow", 360, 600, secret_key},
    {"unlock", 900, 600, unlock},
    {"unlock-error", 900, 600, unlock_error},
    {"unlock-hello", 900, 600, unlock_hello},
    {"unlock-hello-busy", 900, 600, unlock_hello_busy},
    {"unlock-waiting-agent", 900, 600, unlock_waiting},
    {"sign-in", 900, 740, sign_in},
    {"sign-in-compact", 900, 560, sign_in},
    {"account-sign-in-no-server", 900, 600, sign_in_no_server},
    {"sign-in-error", 900, 740, sign_in_error},
    {"sign-in-busy", 900, 740, sign_in_busy},
    {"sign-in-ovix", 900, 800, ovix},
    {"sign-in-ovix-busy", 900, 800, ovix_busy},
    {"sign-in-ovix-waiting", 900, 800, ovix_waiting},
    {"sign-in-ovix-known", 900, 740, ovix_known},
    {"sign-in-ovix-no-account", 900, 900, ovix_no_account},
    {"sign-in-ovix-compact", 900, 600, ovix_no_account},
}};

}  // namespace

std::span<NamedState const> pre_unlock_states() { return STATES; }

}  // namespace kelvane::view::testing
