// The vault's life on the UI thread: creating and unlocking (after a painted frame shows the
// busy state), the steps after every unlock, locking, and the results of the Windows Hello
// and password threads.
#include <cstdio>

#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/listing.hpp"
#include "kelvane/broker/offers.hpp"
#include "kelvane/broker/pairing.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/quick_unlock.hpp"
#include "kelvane/host/unlock.hpp"

namespace kelvane::main {

namespace {

inline constexpr std::string_view HELLO_RESET_TEXT =
    "Windows Hello was reset on this computer. Use your password, then turn it on again in Settings.";

std::string_view verification_nonce(broker::Broker const& broker) {
  if (!broker.verification) return {};
  return proto::context_of(broker.verification->request.call).nonce;
}

// A verification is answered only by a confirmation or unlock that began while it was on
// screen. Its agent may stop waiting while the password is checked or Windows Hello asks, and
// another agent's verification may take its place; the owner's answer was not about that one.
void finish_confirmed_verification(App& app, std::string_view method) {
  std::string const confirming = std::exchange(app.confirming_verification, {});
  std::string_view const current = verification_nonce(app.broker);
  if (current.empty() || current != confirming) return;
  broker::finish_verification(app.broker, method, *app.ui, app.env);
}

void install_vault(App& app, std::unique_ptr<host::Vault> vault) {
  // The vault that was open (if any) wipes itself as it goes.
  app.vault = std::move(vault);
}

void unlock_with_password(App& app) {
  if (!app.vault_dir) {
    app.ui->show_error(DAMAGED_TEXT);
    return;
  }
  auto opened = host::unlock(*app.vault_dir, app.ui->password.as_str());
  if (!opened) {
    log_storage_failure("the vault could not be opened", opened.error());
    app.ui->show_error(unlock_error_text(opened.error()));
    return;
  }
  app.ui->unlocked((*opened)->vault_id());
  install_vault(app, std::move(*opened));
  after_unlock(app, "password");
}

void create_vault(App& app) {
  int64_t const created = std::max<int64_t>(0, platform::unix_seconds(app.services.clock));
  auto made = host::create_vault(app.data_dir, app.ui->email.as_str(), app.ui->password.as_str(), created,
                                 app.services.random);
  if (!made) {
    log_storage_failure("the vault could not be created", made.error());
    app.ui->set_message(made.error() == host::UnlockErrorKind::Keyring ? KEYRING_TEXT : DAMAGED_TEXT);
    return;
  }
  // The folders were checked at start-up; one refused since then leaves no vault folder.
  app.vault_dir = host::find_vault_dir(app.data_dir).value_or(std::nullopt);
  app.ui->ask_secret_key(made->secret_key_text.as_str(), made->vault->vault_id());
  install_vault(app, std::move(made->vault));
  made->secret_key_text.clear();
  // No after_unlock: agents find the program locked until the owner locks and unlocks once.
}

}  // namespace

void run_pending_vault_op(App& app) {
  std::optional<ui::Effect> const op = std::exchange(app.pending, std::nullopt);
  if (!op) return;
  if (op->code == ui::EffectCode::StartUnlock) unlock_with_password(app);
  if (op->code == ui::EffectCode::StartCreateVault) create_vault(app);
}

void after_unlock(App& app, std::string_view method) {
  refresh_sync_card(app);
  if (app.ui->sync_on) app.sync.next_sync = unix_ms(app);
  broker::process_locked().exchange(false);
  auto vault = broker_vault(app);
  if (vault) {
    broker::remember_item_names(app.broker, *vault, *app.ui, app.env);
    broker::drain_hook_queue(app.broker, *vault, app.env);
  }
  configure_reporter(app);
  finish_confirmed_verification(app, method);
  broker::match_offer(app.broker, vault ? &*vault : nullptr, app.env);
  take_vetora_item(app);
}

void lock(App& app) {
  broker::process_locked().exchange(true);
  send_reporter_unconfigured(app, REPORTER_LOCKED_TEXT);
  app.vetora_choices.clear();
  app.ui->vetora_item_count = 0;
  broker::refuse_all_on_lock(app.broker, *app.ui, app.env);
  broker::forget_find_index(app.broker.find_index);
  broker::forget_report_secrets(app.broker.report_secrets);
  app.vault.reset();  // wipes its keys and items
  app.ui->lock();
  app.ui->walk_memo = ui::WalkMemo{};  // its search text goes with the rest
  // What waits for the owner stays visible while locked: the interface wiped it above.
  broker::show_pairing(app.broker, *app.ui);
  broker::show_verification(app.broker, *app.ui);
  clear_clipboard_now(app, true);
}

void quick_unlock_done(App& app, QuickUnlockDone result) {
  switch (result.result) {
    case QUICK_UNLOCK_CANCELED: app.ui->show_error(HELLO_CANCELED_TEXT); break;
    case QUICK_UNLOCK_RESET:
      if (app.vault_dir) host::remove_quick_unlock(*app.vault_dir);
      app.ui->quick_unlock_on = false;
      app.ui->show_error(HELLO_RESET_TEXT);
      break;
    case QUICK_UNLOCK_OPENED:
      if (result.vault) {
        app.ui->unlocked(result.vault->vault_id());
        install_vault(app, std::move(result.vault));
        after_unlock(app, "hello");
        break;
      }
      [[fallthrough]];
    default: app.ui->show_error(HELLO_FAILED_TEXT); break;
  }
}

void begin_confirming(App& app) { app.confirming_verification = std::string(verification_nonce(app.broker)); }

void owner_verified(App& app, std::string_view method, HelloVerified result) {
  switch (result.answer) {
    case VerifyAnswer::Yes: finish_confirmed_verification(app, method); break;
    case VerifyAnswer::No: app.ui->show_error(HELLO_CANCELED_TEXT); break;
    case VerifyAnswer::Error: app.ui->show_error(result.error); break;
  }
}

// The person reads one sentence for every damaged vault; standard error keeps the cause, so a
// full disk or a missing file can be told from damage.
void log_storage_failure(char const* what, host::UnlockError const& error) {
  if (error == host::UnlockErrorKind::WrongPassword) return;
  std::fprintf(stderr, "kelvane: %s: %s\n", what, host::storage_cause_text(error).c_str());
}

std::string_view unlock_error_text(host::UnlockError error) {
  switch (error.kind) {
    case host::UnlockErrorKind::WrongPassword: return WRONG_PASSWORD_TEXT;
    case host::UnlockErrorKind::Damaged: return DAMAGED_TEXT;
    case host::UnlockErrorKind::Keyring: return KEYRING_TEXT;
  }
  return DAMAGED_TEXT;
}

std::string hello_message(ui::AgentRequestCard const& request) {
  return std::string(request.name.as_str()) + ": " + std::string(request.purpose.as_str());
}

}  // namespace kelvane::main
