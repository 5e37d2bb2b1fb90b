// Creating a new account with its vault on this device, and setting up the local files of an
// account that already exists on the sync server. In both, CVHEAD.BIN is written last: the
// folder counts as a vault only once it is there.
#include <algorithm>
#include <array>

#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/data_protection.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/files.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

namespace {

// A file of the new vault, written whole or not at all.
std::expected<void, UnlockError> write_vault_file(std::filesystem::path const& folder, char const* name,
                                                  std::span<uint8_t const> bytes) {
  if (auto written = write_atomic(folder / name, bytes); !written) return detail::file_failed(written.error());
  return {};
}

// The header makes the folder a vault. When its write fails after the rename (the folder's
// flush), it is taken out again so that no half-made vault is ever found.
std::expected<void, UnlockError> write_header_last(std::filesystem::path const& folder,
                                                   store::VaultHeader const& header) {
  std::array<uint8_t, store::HEADER_SIZE> bytes{};
  std::expected<void, UnlockError> written = detail::damaged(StorageCause::NotOurs);
  if (store::write_header(header, bytes)) written = write_vault_file(folder, VAULT_HEAD_FILE, bytes);
  platform::secure_zero(bytes);  // the account e-mail
  if (!written) static_cast<void>(platform::remove_file(folder / VAULT_HEAD_FILE));
  return written;
}

std::expected<void, UnlockError> write_keys_and_secret_key(std::filesystem::path const& folder,
                                                           store::KeysFile const& keys,
                                                           std::span<uint8_t const, 16> secret_key,
                                                           Id const& account_id) {
  std::array<uint8_t, store::keys_file_size(store::MAX_VAULT_KEYS)> keys_bytes{};
  auto keys_length = store::write_keys_file(keys, keys_bytes);
  if (!keys_length) return detail::damaged(keys_length.error());
  auto blob = dpapi_seal(secret_key, account_id);
  if (!blob) return detail::damaged(StorageCause::DataProtection);
  if (auto written = write_vault_file(folder, SECRET_KEY_FILE, *blob); !written) return written;
  return write_vault_file(folder, KEYS_FILE, std::span<uint8_t const>(keys_bytes.data(), *keys_length));
}

// The folder of the account, made with its parents; refused when it already holds a vault,
// which is never overwritten.
std::expected<std::filesystem::path, UnlockError> make_vault_folder(std::filesystem::path const& data_folder,
                                                                    Id const& account_id) {
  auto folder = data_folder / vault_folder_name(account_id);
  auto present = platform::exists(folder / VAULT_HEAD_FILE);
  if (!present) return detail::file_failed(present.error());
  if (*present) return detail::damaged();
  if (auto made = platform::make_folders(folder); !made) return detail::file_failed(made.error());
  return folder;
}

}  // namespace

std::expected<CreatedVault, UnlockError> create_vault(std::filesystem::path const& data_folder,
                                                      std::string_view account_email, std::string_view password,
                                                      int64_t now, platform::RandomSource random) {
  std::unique_ptr<Vault> vault(new (std::nothrow) Vault());
  if (!vault) return detail::damaged(StorageCause::NoMemory);
  store::VaultHeader& header = vault->header_;
  Id& account_id = header.account_id;
  if (!platform::random_fill(random, account_id) || !platform::random_fill(random, header.kdf_salt) || !platform::random_fill(random, vault->secret_key_.span()))
    return detail::damaged(StorageCause::NoRandomness);

  auto password_key = derive_password_key(password, header.kdf_salt, CREATION_KDF);
  if (!password_key) return detail::damaged(password_key.error());
  auto account_keys = crypto::derive_account_keys(password_key->span(), vault->secret_key_.span(), account_id);
  vault->account_unlock_key_ = account_keys.account_unlock;
  vault->local_storage_key_ = crypto::derive_local_storage_key(vault->account_unlock_key_.span(), account_id);

  auto pair = crypto::new_x25519_keypair(random);
  if (!pair) return detail::damaged(pair.error());
  crypto::Keyset& keyset = vault->keyset_;
  keyset.x25519 = *pair;
  keyset.created = static_cast<uint64_t>(std::max<int64_t>(now, 0));
  keyset.epoch = 1;
  if (!platform::random_fill(random, keyset.signing_seed.span())) return detail::damaged(StorageCause::NoRandomness);
  if (auto sealed = crypto::seal_keyset(random, vault->account_unlock_key_.span(), account_id, keyset,
                                        vault->keyset_record_);
      !sealed)
    return detail::damaged(sealed.error());

  if (!platform::random_fill(random, vault->vault_id_) || !platform::random_fill(random, vault->vault_key_.span()))
    return detail::damaged(StorageCause::NoRandomness);
  vault->vault_key_epoch_ = 1;
  if (auto sealed = crypto::seal_vault_key(random, keyset.x25519.public_key, vault->vault_key_.span(),
                                           vault->vault_id_, account_id, vault->vault_key_epoch_,
                                           vault->vault_key_box_);
      !sealed)
    return detail::damaged(sealed.error());

  if (!platform::random_fill(random, header.device_id)) return detail::damaged(StorageCause::NoRandomness);
  header.memory_kib = CREATION_KDF.memory_kib;
  header.passes = CREATION_KDF.passes;
  header.lanes = CREATION_KDF.lanes;
  header.header_version = 1;
  header.account_email.set(text::trim_white_space(account_email));

  auto folder = make_vault_folder(data_folder, account_id);
  if (!folder) return std::unexpected(folder.error());
  vault->folder_ = *folder;

  store::KeysFile keys;
  keys.keyset_record = vault->keyset_record_;
  keys.slots[0] = store::VaultKeyEntry{vault->vault_id_, vault->vault_key_box_, vault->vault_key_epoch_};
  if (auto written = write_keys_and_secret_key(*folder, keys, vault->secret_key_.span(), account_id); !written)
    return std::unexpected(written.error());

  vault->health_key_ = detail::derive_health_key(vault->vault_key_.span(), account_id);
  vault->random_ = random;
  vault->reindex();
  // The first manifest: counter 1, so CVMANIB.BIN, with no segments.
  if (auto written = vault->write({}); !written) return std::unexpected(written.error());
  if (auto written = write_header_last(*folder, header); !written) return std::unexpected(written.error());
  return CreatedVault{crypto::format_secret_key(vault->secret_key_.span()), std::move(vault)};
}

std::expected<std::filesystem::path, UnlockError> join_account(std::filesystem::path const& data_folder,
                                                               LocalAccount const& account,
                                                               std::span<uint8_t const, 16> secret_key,
                                                               std::string_view sync_server, Id const& device_id) {
  // A header outside the window could never be unlocked, and its CVHEAD.BIN would block the
  // next attempt to join.
  if (!kdf_params_safe(account.kdf)) return detail::damaged(StorageCause::NotOurs);
  auto folder = make_vault_folder(data_folder, account.account_id);
  if (!folder) return std::unexpected(folder.error());

  store::VaultHeader header;
  header.account_id = account.account_id;
  header.kdf_salt = account.kdf_salt;
  header.memory_kib = account.kdf.memory_kib;
  header.passes = account.kdf.passes;
  header.lanes = account.kdf.lanes;
  header.account_email.set(account.account_email.as_str());
  header.sync_server.set(sync_server);
  header.device_id = device_id;
  header.header_version = 1;

  store::KeysFile keys;
  keys.keyset_record = account.keyset_record;
  keys.slots[0] = store::VaultKeyEntry{account.vault_id, account.vault_key_box, account.vault_key_epoch};
  if (auto written = write_keys_and_secret_key(*folder, keys, secret_key, account.account_id); !written)
    return std::unexpected(written.error());
  if (auto written = write_header_last(*folder, header); !written) return std::unexpected(written.error());
  return *folder;
}

}  // namespace kelvane::host
