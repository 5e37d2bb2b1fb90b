// The desktop's side of sync: the settings and shared flags kept in the App, the Sync event,
// the start functions of the sync threads, and the UI thread's handling of their results.
//
// Every account and sync operation is one blocking call; each runs on a thread of its own that
// owns copies of what it needs, posts exactly one Sync event and is never joined. At most one
// sync-now or turn-on thread runs at a time (running). Such a thread works on its own copy of
// the vault under the vault lock and marks the files as used (reload); the UI thread brings its
// vault up to date under the same lock before it next writes the vault and when the thread's
// result arrives. A turn-on thread opens its copy from disk, and the UI thread then reads the
// files again. A sync-now thread runs on a copy the UI thread made of the open vault when it
// started it (host::SyncCopy: the few rows changed here, not the 15 KB items of all), writes
// only the segments that hold what changed, and leaves what it wrote for the UI thread's vault
// to take in without reading the files again (pending). Passwords, Secret Key texts and key
// copies are wiped on every path, also where no thread starts.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvane/core/text.hpp"
#include "kelvane/host/sync_copy.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/sync/error.hpp"
#include "kelvane/sync/services.hpp"
#include "kelvane/wire/records.hpp"

namespace kelvane::main {

struct App;
class UiNotifier;

inline constexpr int64_t BACKGROUND_SYNC_MS = 300000;
inline constexpr int64_t SYNC_SOON_MS = 2000;

// Shared between the UI thread and the sync threads.
struct SyncShared {
  // Held by a sync thread for its whole use of the vault's files, and by the UI thread while it
  // reloads the vault and writes it.
  std::mutex vault_lock;
  std::atomic<bool> reload{false};   // a sync thread used the vault's files since the last reload
  std::atomic<bool> running{false};  // a sync-now or turn-on thread runs
  std::atomic<bool> cancel{false};   // ends the wait of an Ovix browser sign-in
  // What a sync-now thread's run wrote, for the open vault it was copied from; under vault_lock.
  std::optional<host::SyncApplied> pending;
};

struct SyncSettings {
  std::optional<wire::ServerConfig> server;
  std::optional<wire::ExchangeDone> ovix_exchange;
  std::shared_ptr<SyncShared> shared = std::make_shared<SyncShared>();
  int64_t next_sync = 0;  // Unix ms; 0: none scheduled
  // The clock and random source of the sync threads: the system's, or a test's that outlives
  // every thread it starts.
  sync::Services services;
};

inline constexpr std::chrono::seconds OVIX_REDIRECT_WAIT{300};

// SYNC.JSON in the vault's folder.
struct Meta {
  bool via_ovix = false;
  int64_t last = 0;
};

// The payload of the Sync user event.
struct SyncEvent {
  enum class Kind : uint8_t { ConfigFetched, SyncDone, TurnOnDone, OvixDone, SignInDone };
  Kind kind = Kind::SyncDone;
  bool ovix_available = false;           // ConfigFetched
  std::optional<sync::SyncError> error;  // none: success
  std::optional<wire::ExchangeDone> exchange;  // OvixDone
  std::unique_ptr<host::Vault> vault;    // SignInDone
};

// The owner's sentence for a sync error, by the event it came with.
std::string sync_error_text(SyncEvent::Kind event, sync::SyncError const& error);

SyncSettings read_server_settings(std::filesystem::path const& data_folder);
// The interface's label of the server; empty without one.
FixedText<64> server_label(SyncSettings const& settings);
Meta read_sync_meta(std::filesystem::path const& vault_folder);
void write_sync_meta(std::filesystem::path const& vault_folder, Meta meta);

void spawn_config_fetch(SyncSettings& settings, UiNotifier const& notifier);
void spawn_signin_listener(SyncSettings& settings, UiNotifier const& notifier);
// The password and the Secret Key text are wiped on every path.
void spawn_sign_in(SyncSettings& settings, std::filesystem::path const& data_folder, std::string_view email,
                   FixedText<256>& password, FixedText<64>& secret_key, UiNotifier const& notifier);
bool spawn_turn_on_sync(SyncSettings& settings, host::Vault const& vault, FixedText<256>& password, bool via_ovix,
                        UiNotifier const& notifier);
bool spawn_sync_now(SyncSettings& settings, host::Vault const& vault, UiNotifier const& notifier);

// The thread bodies' shared step: the server's Ovix settings, the browser, the redirect and the
// code exchange; the verifier and code are wiped.
[[nodiscard]] std::expected<wire::ExchangeDone, sync::SyncError> ovix_sign_in(wire::ServerConfig const& server,
                                                                            std::atomic<bool> const& cancel,
                                                                            sync::Services const& services);

// Brings the open vault up to date when a sync thread used its files since the last reload: it
// takes in what the thread wrote (pending) when that was written from a copy of this very
// vault, else it reads the files again. The caller holds the vault lock (vault_write_lock) for
// as long as it then writes the vault.
void open_vault_for_sync(SyncShared& shared, std::unique_ptr<host::Vault>& vault);

// The vault lock, with the open vault reloaded under it when a sync changed the files: what
// every write of the vault on the UI thread holds while it writes.
[[nodiscard]] std::unique_lock<std::mutex> vault_write_lock(SyncSettings& settings, std::unique_ptr<host::Vault>& vault);

// UI thread.
void sync_event(App& app, SyncEvent event);
void tick_sync(App& app);
void sync_soon(App& app);
void refresh_sync_card(App& app);

}  // namespace kelvane::main
