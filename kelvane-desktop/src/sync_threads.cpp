// The sync threads: the start functions that run on the UI thread and the bodies that run on a
// thread of their own. Each thread owns copies of what it needs (folder, key, server settings,
// password, exchange), ends by posting exactly one Sync event and wipes its secrets on every
// path; a start function that starts nothing wipes them itself.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kelvane/desktop/sync_glue.hpp"
#include "kelvane/desktop/user_event.hpp"
#include "kelvane/host/sync_copy.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/sync/account.hpp"
#include "kelvane/sync/ovix.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::main {

namespace {

inline constexpr std::string_view NO_SERVER = "no_server";

// The program cannot go on without its threads.
template <class Body>
void detach_or_stop(Body body) {
  if (!platform::start_detached(std::move(body))) {
    std::fputs("kelvane: failed to spawn thread\n", stderr);
    ::_exit(1);
  }
}

SyncEvent event_of(SyncEvent::Kind kind, std::optional<sync::SyncError> error = std::nullopt) {
  SyncEvent event;
  event.kind = kind;
  event.error = std::move(error);
  return event;
}

sync::SyncError vault_does_not_open() {
  sync::SyncError error = sync::sync_error(sync::SyncErrorKind::Local);
  error.storage = 1;
  return error;
}

int64_t now_seconds(sync::Services const& services) {
  return std::max<int64_t>(platform::unix_seconds(services.clock), 0);
}

void wipe(std::string& text) {
  platform::secure_zero(text.data(), text.size());
  text.clear();
}

// The vault's key, copied for a thread that opens the vault afresh.
crypto::Key key_of(host::Vault const& vault) {
  crypto::Key key;
  std::copy(vault.account_unlock_key().begin(), vault.account_unlock_key().end(), key.data());
  return key;
}

// A sync-now or turn-on thread's own copy of the vault, opened from disk under the vault lock,
// which the lock then holds (taking it when it does not yet). When it does not open, the lock is
// released, running cleared and none given; the key copy is wiped either way.
std::unique_ptr<host::Vault> open_own_copy(SyncShared& shared, std::unique_lock<std::mutex>& lock,
                                           std::filesystem::path const& folder, crypto::Key& key) {
  if (!lock.owns_lock()) lock = std::unique_lock<std::mutex>(shared.vault_lock);
  auto opened = host::Vault::open(folder, key.span());
  key.wipe();
  if (opened) return std::move(*opened);
  lock.unlock();
  shared.running.store(false);
  return nullptr;
}

}  // namespace

std::expected<wire::ExchangeDone, sync::SyncError> ovix_sign_in(wire::ServerConfig const& server,
                                                               std::atomic<bool> const& cancel,
                                                               sync::Services const& services) {
  auto config = account::fetch_config(server, services);
  if (!config) return std::unexpected(std::move(config.error()));
  auto pending = ovix::start_sign_in(*config, services);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!ovix::open_in_browser(pending->url)) {
    pending->close_listener();
    return std::unexpected(sync::sync_error(sync::SyncErrorKind::OvixFailed));
  }
  auto body = ovix::await_redirect(std::move(*pending), OVIX_REDIRECT_WAIT, cancel);
  if (!body) return std::unexpected(std::move(body.error()));
  auto exchanged = account::exchange_ovix_code(server, *body, services);
  wipe(body->code);
  wipe(body->code_verifier);
  return exchanged;
}

void spawn_config_fetch(SyncSettings& settings, UiNotifier const& notifier) {
  if (!settings.server) return;
  detach_or_stop([server = *settings.server, services = settings.services, notifier] {
    auto config = account::fetch_config(server, services);
    SyncEvent event = event_of(SyncEvent::Kind::ConfigFetched);
    event.ovix_available = config.has_value();
    (void)notifier.post(std::move(event));
  });
}

void spawn_signin_listener(SyncSettings& settings, UiNotifier const& notifier) {
  if (!settings.server) {
    (void)notifier.post(event_of(SyncEvent::Kind::OvixDone, sync::sync_error(sync::SyncErrorKind::NoOvix)));
    return;
  }
  settings.shared->cancel.store(false);
  detach_or_stop([server = *settings.server, shared = settings.shared, services = settings.services, notifier] {
    auto exchange = ovix_sign_in(server, shared->cancel, services);
    SyncEvent event = event_of(SyncEvent::Kind::OvixDone);
    if (exchange)
      event.exchange = std::move(*exchange);
    else
      event.error = std::move(exchange.error());
    (void)notifier.post(std::move(event));
  });
}

void spawn_sign_in(SyncSettings& settings, std::filesystem::path const& data_folder, std::string_view email,
                   FixedText<256>& password, FixedText<64>& secret_key, UiNotifier const& notifier) {
  if (!settings.server) {
    password.clear();
    secret_key.clear();
    (void)notifier.post(event_of(SyncEvent::Kind::SignInDone,
                                 sync::sync_error(sync::SyncErrorKind::ServerError, std::string(NO_SERVER))));
    return;
  }
  // Each sign-in takes the exchange of the last Ovix sign-in: a second one started at once has
  // none.
  std::optional<wire::ExchangeDone> exchange = std::exchange(settings.ovix_exchange, std::nullopt);
  FixedText<256> password_copy = password;
  FixedText<64> secret_key_copy = secret_key;
  password.clear();
  secret_key.clear();
  detach_or_stop([folder = data_folder, server = *settings.server, email = std::string(email),
                  password = std::move(password_copy), secret_key = std::move(secret_key_copy),
                  exchange = std::move(exchange), services = settings.services, notifier]() mutable {
    auto vault = account::sign_in(folder, server, email, password.as_str(), secret_key.as_str(), exchange,
                                  account::DESKTOP_PLATFORM, services);
    password.clear();
    secret_key.clear();
    SyncEvent event = event_of(SyncEvent::Kind::SignInDone);
    if (vault) {
      write_sync_meta((*vault)->folder(), Meta{exchange.has_value(), now_seconds(services)});
      event.vault = std::move(*vault);
    } else {
      event.error = std::move(vault.error());
    }
    (void)notifier.post(std::move(event));
  });
}

bool spawn_turn_on_sync(SyncSettings& settings, host::Vault const& vault, FixedText<256>& password, bool via_ovix,
                        UiNotifier const& notifier) {
  if (!settings.server) {
    password.clear();
    (void)notifier.post(event_of(SyncEvent::Kind::TurnOnDone,
                                 sync::sync_error(sync::SyncErrorKind::ServerError, std::string(NO_SERVER))));
    return false;
  }
  if (settings.shared->running.exchange(true)) {
    password.clear();
    return false;
  }
  settings.shared->cancel.store(false);
  FixedText<256> password_copy = password;
  password.clear();
  detach_or_stop([folder = vault.folder(), key = key_of(vault), server = *settings.server,
                  password = std::move(password_copy), via_ovix, shared = settings.shared,
                  services = settings.services, notifier]() mutable {
    std::unique_lock<std::mutex> lock;
    std::unique_ptr<host::Vault> copy = open_own_copy(*shared, lock, folder, key);
    if (!copy) {
      password.clear();
      (void)notifier.post(event_of(SyncEvent::Kind::TurnOnDone, vault_does_not_open()));
      return;
    }
    std::optional<sync::SyncError> error;
    if (auto checked = copy->check_password(password.as_str()); !checked) error = sync::from_storage(checked.error());
    // The account keys of the check wipe themselves as it goes.
    std::optional<wire::ExchangeDone> exchange;
    if (!error && via_ovix) {
      auto exchanged = ovix_sign_in(server, shared->cancel, services);
      if (exchanged)
        exchange = std::move(*exchanged);
      else
        error = std::move(exchanged.error());
    }
    if (!error) {
      auto turned_on = account::turn_on_sync(*copy, server, password.as_str(), exchange, account::DESKTOP_PLATFORM,
                                             services);
      if (turned_on)
        write_sync_meta(folder, Meta{via_ovix, now_seconds(services)});
      else
        error = std::move(turned_on.error());
    }
    copy.reset();  // wipes its keys and items
    shared->reload.store(true);
    lock.unlock();
    shared->running.store(false);
    (void)notifier.post(event_of(SyncEvent::Kind::TurnOnDone, std::move(error)));
    password.clear();
  });
  return true;
}

bool spawn_sync_now(SyncSettings& settings, host::Vault const& vault, UiNotifier const& notifier) {
  if (!settings.server) return false;
  if (!vault.read_sync_state()) return false;  // the state read wipes its keys as it goes
  if (settings.shared->running.exchange(true)) return false;
  settings.shared->cancel.store(false);
  // The run needs of the vault only this copy (its keys, rows and the items changed here), so
  // the thread neither reads the whole vault from disk nor hands a whole one back.
  std::shared_ptr<host::SyncCopy> copy = vault.sync_copy();
  detach_or_stop([copy, server = *settings.server, shared = settings.shared, services = settings.services,
                  notifier]() mutable {
    std::unique_lock<std::mutex> lock(shared->vault_lock);
    std::optional<sync::SyncError> error;
    std::optional<host::SyncApplied> written;
    if (host::copy_is_current(*copy)) {
      auto run = account::sync_now(*copy, server, services);
      if (!run.outcome) error = std::move(run.outcome.error());
      written = std::move(run.applied);
    } else {
      // The vault was written after the copy was made (the UI thread saved before this thread
      // took the lock): the run takes the vault as it now is on disk.
      crypto::Key key = copy->account_unlock_key;
      std::unique_ptr<host::Vault> own = open_own_copy(*shared, lock, copy->folder, key);
      if (!own) {
        (void)notifier.post(event_of(SyncEvent::Kind::SyncDone, vault_does_not_open()));
        return;
      }
      if (auto synced = account::sync_now(*own, server, services); !synced) error = std::move(synced.error());
    }
    std::filesystem::path const folder = copy->folder;
    copy.reset();  // wipes its keys and items
    // The way the device signed in stays; only the time moves on.
    if (!error) write_sync_meta(folder, Meta{read_sync_meta(folder).via_ovix, now_seconds(services)});
    shared->pending = std::move(written);
    shared->reload.store(true);
    lock.unlock();
    shared->running.store(false);
    (void)notifier.post(event_of(SyncEvent::Kind::SyncDone, std::move(error)));
  });
  return true;
}

}  // namespace kelvane::main
