// The account operations of the sync client, each one blocking call that the desktop runs on a
// worker thread of its own and that ends with success or one SyncError: reading the server
// settings, fetching the server's configuration, the Ovix code exchange, signing this device in
// to an existing account (which creates the local vault), turning sync on for a vault made on
// this device, and one sync run. Each builds its own SyncClient and drops it at the end.
//
// Every flow that gets a session stores it in the vault's sync state before its first sync run,
// so a failed first run leaves a device that is signed in and can sync later.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/core/text.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/sync/client.hpp"
#include "kelvane/sync/engine.hpp"
#include "kelvane/sync/services.hpp"
#include "kelvane/wire/records.hpp"

namespace kelvane::account {

using sync::SyncError;

inline constexpr char const* SERVER_FILE = "SERVER.JSON";
inline constexpr uint16_t DESKTOP_PLATFORM = 1;

// SERVER.JSON of the data folder; none when it is missing, unreadable or not the record (the
// program never writes it).
std::optional<wire::ServerConfig> load_server_config(std::filesystem::path const& data_folder);

// The address for showing: every leading "https://", then "http://", and every trailing "/"
// removed.
std::string server_label(wire::ServerConfig const& config);

// COMPUTERNAME, else HOSTNAME, else the content of /etc/hostname, else "This device"; trimmed of
// surrounding white space and cut to at most 64 bytes on a character boundary. A variable that
// is not valid UTF-8 counts as unset; an empty COMPUTERNAME gives an empty label.
FixedText<64> device_name();
// The same with the host-name file given, for tests.
FixedText<64> device_name_from(std::filesystem::path const& hostname_file);

// The server's Ovix settings; kind 11 when it offers no Ovix sign-in.
[[nodiscard]] std::expected<wire::OvixConfig, SyncError> fetch_config(wire::ServerConfig const& server,
                                                                      sync::Services const& services = {});

[[nodiscard]] std::expected<wire::ExchangeDone, SyncError> exchange_ovix_code(wire::ServerConfig const& server,
                                                                              wire::ExchangeBody const& body,
                                                                              sync::Services const& services = {});

// One device of one account: the registration body sent to the server, and the signing seed and
// certificate signature kept in the sync state.
struct DeviceRegistration {
  wire::DeviceBody body;
  platform::SecretBuffer<32> seed;
  std::array<uint8_t, 64> certificate{};
};

[[nodiscard]] std::expected<DeviceRegistration, SyncError> register_device(
    IdView account_id, IdView device_id, std::span<uint8_t const, 32> account_signing_seed,
    crypto::KeyView account_unlock_key, uint16_t platform, sync::Services const& services = {});

// The token text must decode to exactly 32 bytes (else kind 1); writes CVSYNC.BIN.
[[nodiscard]] std::expected<void, SyncError> store_session(host::Vault& vault, DeviceRegistration const& registration,
                                                           std::string_view session_token,
                                                           sync::Services const& services = {});

// Creates this device's copy of an existing account in the data folder and runs its first sync;
// the opened vault on success. With an Ovix exchange its account is used and no password
// sign-in happens; an exchange without an account is kind 4 carrying the e-mail Ovix reported.
[[nodiscard]] std::expected<std::unique_ptr<host::Vault>, SyncError> sign_in(
    std::filesystem::path const& data_folder, wire::ServerConfig const& server, std::string_view email,
    std::string_view password, std::string_view secret_key_text, std::optional<wire::ExchangeDone> const& exchange,
    uint16_t platform = DESKTOP_PLATFORM, sync::Services const& services = {});

// Puts a vault made on this device on the server: logs in (creating the account when the server
// does not know these credentials, or when the Ovix identity is linked to no account), stores the
// session and the server's address, and runs the first sync.
[[nodiscard]] std::expected<engine::SyncReport, SyncError> turn_on_sync(
    host::Vault& vault, wire::ServerConfig const& server, std::string_view password,
    std::optional<wire::ExchangeDone> const& exchange, uint16_t platform = DESKTOP_PLATFORM,
    sync::Services const& services = {});

[[nodiscard]] std::expected<engine::SyncReport, SyncError> sync_now(host::Vault& vault,
                                                                    wire::ServerConfig const& server,
                                                                    sync::Services const& services = {});
// The same on a copy of the open vault, from a thread of its own (engine::RunOnCopy).
[[nodiscard]] engine::RunOnCopy sync_now(host::SyncCopy& copy, wire::ServerConfig const& server,
                                         sync::Services const& services = {});

}  // namespace kelvane::account
