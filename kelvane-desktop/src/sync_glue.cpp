// The UI thread's side of sync: the server settings, SYNC.JSON, the owner's sentence for each
// result, the reload of the open vault after a sync thread used its files, and the background
// schedule. The threads themselves are in sync_threads.cpp.
#include <cstdio>

#include "kelvane/desktop/app.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/sync/account.hpp"

namespace kelvane::main {

namespace {

inline constexpr std::string_view SYNC_META_FILE = "SYNC.JSON";
inline constexpr std::string_view SYNC_META_TEMP_FILE = "SYNC.JSON.tmp";
inline constexpr std::string_view NO_SERVER = "no_server";
inline constexpr std::string_view OVIX_DID_NOT_TEXT = "Ovix did not sign you in. Try again, or use your email.";

}  // namespace

std::string sync_error_text(SyncEvent::Kind event, sync::SyncError const& error) {
  using K = sync::SyncErrorKind;
  switch (error.kind) {
    case K::NotVerified: return "Kelvane could not verify the server. Your data is safe on this device.";
    case K::Unreachable: return "Could not reach the server. Check the network and try again.";
    case K::CredentialsRefused:
    case K::OvixNotLinked:
    case K::NoSession: return "The email, password or Secret Key is not right.";
    case K::SecretKeyCheck: return "That Secret Key has a typo. Check the last two characters.";
    case K::OvixOtherAccount: return "That Ovix account is linked to a different Kelvane account.";
    case K::Conflict: return "That account already has a vault on this device. Unlock it instead.";
    case K::HistoryMismatch:
      return "This vault's history does not match what this device saw before. Sync is paused; your vault on this "
             "device is unchanged.";
    case K::OvixCancelled:
      // The owner cancelled, or the wait ran out: nothing to say where the owner started it.
      return event == SyncEvent::Kind::TurnOnDone || event == SyncEvent::Kind::OvixDone ? std::string()
                                                                                         : std::string(OVIX_DID_NOT_TEXT);
    case K::OvixFailed:
    case K::NoOvix: return std::string(OVIX_DID_NOT_TEXT);
    case K::ServerError:
      return error.text == NO_SERVER ? "No sync server is set up for this app." : "The server refused. Try again in a minute.";
    case K::Local: return std::string(error.storage == 2 ? KEYRING_TEXT : DAMAGED_TEXT);
  }
  return std::string(DAMAGED_TEXT);
}

SyncSettings read_server_settings(std::filesystem::path const& data_folder) {
  SyncSettings settings;
  settings.server = account::load_server_config(data_folder);
  return settings;
}

FixedText<64> server_label(SyncSettings const& settings) {
  if (!settings.server) return {};
  return FixedText<64>(account::server_label(*settings.server));
}

Meta read_sync_meta(std::filesystem::path const& vault_folder) {
  auto bytes = platform::read_file(vault_folder / SYNC_META_FILE, 64 * 1024);
  if (!bytes) return {};
  auto value = json::parse(std::string_view(reinterpret_cast<char const*>(bytes->data()), bytes->size()));
  if (!value || value->kind() != json::Kind::Object) return {};
  auto const& object = std::get<json::Object>(value->data);
  json::Value const* via = json::find(object, "via_ovix");
  json::Value const* last = json::find(object, "last");
  if (via == nullptr || via->kind() != json::Kind::Bool || last == nullptr) return {};
  Meta meta;
  meta.via_ovix = std::get<bool>(via->data);
  if (last->kind() == json::Kind::Unsigned && std::get<uint64_t>(last->data) <= INT64_MAX)
    meta.last = static_cast<int64_t>(std::get<uint64_t>(last->data));
  else if (last->kind() == json::Kind::Signed)
    meta.last = std::get<int64_t>(last->data);
  else
    return {};
  return meta;
}

void write_sync_meta(std::filesystem::path const& vault_folder, Meta meta) {
  std::string text = std::string("{\"via_ovix\":") + (meta.via_ovix ? "true" : "false") +
                     ",\"last\":" + std::to_string(meta.last) + "}";
  // Replaced whole, because the interface reads it while a sync thread writes it: a reader sees the
  // note before or after, never an emptied file that says the device never synced. Not flushed:
  // the file is only a note of when the last sync happened.
  (void)platform::replace_file(vault_folder / SYNC_META_FILE, vault_folder / SYNC_META_TEMP_FILE,
                               std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(text.data()), text.size()),
                               platform::Flush::No);
}

void open_vault_for_sync(SyncShared& shared, std::unique_ptr<host::Vault>& vault) {
  std::optional<host::SyncApplied> written = std::exchange(shared.pending, std::nullopt);
  if (!shared.reload.exchange(false) || !vault) return;
  if (written && vault->take_sync(std::move(*written))) return;
  platform::SecretBuffer<32> key;
  std::copy(vault->account_unlock_key().begin(), vault->account_unlock_key().end(), key.data());
  auto reopened = host::Vault::open(vault->folder(), key.span());
  // A vault that does not open again stays as it was; the next write tells whether its files
  // still take a change.
  if (reopened) vault = std::move(*reopened);
}

std::unique_lock<std::mutex> vault_write_lock(SyncSettings& settings, std::unique_ptr<host::Vault>& vault) {
  std::unique_lock<std::mutex> lock(settings.shared->vault_lock);
  open_vault_for_sync(*settings.shared, vault);
  return lock;
}

void sync_event(App& app, SyncEvent event) {
  using Kind = SyncEvent::Kind;
  ui::Ui& ui = *app.ui;
  switch (event.kind) {
    case Kind::ConfigFetched: ui.ovix_available = event.ovix_available; break;
    case Kind::SyncDone: {
      auto lock = vault_write_lock(app.sync, app.vault);
      lock.unlock();
      ui.sync_status.set(event.error ? sync_error_text(event.kind, *event.error) : std::string());
      app.sync.next_sync = std::max<int64_t>(unix_ms(app), 0) + BACKGROUND_SYNC_MS;
      refresh_sync_card(app);
      break;
    }
    case Kind::TurnOnDone: {
      auto lock = vault_write_lock(app.sync, app.vault);
      lock.unlock();
      if (!event.error) {
        ui.sync_status.clear();
        ui.sync_enabled(std::nullopt);
        app.sync.next_sync = std::max<int64_t>(unix_ms(app), 0) + BACKGROUND_SYNC_MS;
      } else {
        ui.sync_enabled(sync_error_text(event.kind, *event.error));
      }
      refresh_sync_card(app);
      break;
    }
    case Kind::OvixDone:
      if (event.exchange) {
        bool const known = event.exchange->account.has_value();
        std::string const email = event.exchange->email;
        app.sync.ovix_exchange = std::move(event.exchange);
        ui.set_identity(known, email);
      } else if (event.error) {
        ui.account_error(sync_error_text(event.kind, *event.error));
      }
      break;
    case Kind::SignInDone:
      if (event.vault) {
        app.vault_dir = event.vault->folder();
        ui.signed_in_unlocked(event.vault->vault_id());
        app.vault = std::move(event.vault);
        after_unlock(app, "password");
      } else if (event.error) {
        ui.account_error(sync_error_text(event.kind, *event.error));
      }
      break;
  }
}

void tick_sync(App& app) {
  int64_t const now = unix_ms(app);
  // A clock before 1970 never starts a sync.
  if (app.sync.next_sync == 0 || now < 0 || now < app.sync.next_sync || app.sync.shared->running.load() || !app.ui->sync_on) return;
  if (!app.vault) return;
  if (spawn_sync_now(app.sync, *app.vault, sync_notifier(app))) {
    app.ui->sync_running = true;
    app.sync.next_sync = now + BACKGROUND_SYNC_MS;
  }
}

void sync_soon(App& app) {
  if (app.ui->sync_on) app.sync.next_sync = std::max<int64_t>(unix_ms(app), 0) + SYNC_SOON_MS;
}

void refresh_sync_card(App& app) {
  if (!app.vault) return;
  bool has_state = false;
  if (app.sync.server) {
    auto state = app.vault->read_sync_state();
    has_state = state.has_value();
    // The state's keys wipe themselves as it goes.
  }
  Meta const meta = read_sync_meta(app.vault->folder());
  std::string const status(app.ui->sync_status.as_str());
  app.ui->set_sync_status(has_state, static_cast<uint64_t>(std::max<int64_t>(meta.last, 0)), meta.via_ovix,
                          app.sync.shared->running.load(), status);
}

}  // namespace kelvane::main
