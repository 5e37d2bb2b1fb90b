#include "kelvane/host/unlock.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kelvane/core/unicode.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/data_protection.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/memory.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

namespace {

constexpr uint32_t MIN_MEMORY_KIB = 65536;
constexpr uint32_t MAX_MEMORY_KIB = 4194304;
constexpr uint32_t MIN_PASSES = 3;
constexpr uint32_t MAX_PASSES = 64;

}  // namespace

bool kdf_params_safe(crypto::Argon2Params params) {
  return params.memory_kib >= MIN_MEMORY_KIB && params.memory_kib <= MAX_MEMORY_KIB &&
         params.passes >= MIN_PASSES && params.passes <= MAX_PASSES && params.lanes == 1;
}

std::expected<crypto::Key, CoreError> derive_password_key(std::string_view password,
                                                          std::span<uint8_t const, 16> salt,
                                                          crypto::Argon2Params params) {
  // Composition can lengthen a text a little; the largest text there is leaves room for that.
  FixedText<unicode::MAX_TEXT> normalised;
  if (auto status = unicode::normalize_nfc(password, normalised); !status)
    return std::unexpected(status.error());
  // Zeroed, aligned and faulted in by one call, in large pages where the kernel gives them, so
  // the hash does not stop at every 4 KiB of its first pass; argon2id_derive wipes it after
  // hashing, and it is handed back when `work` goes.
  platform::MappedBlock work(std::size_t{params.memory_kib} * sizeof(crypto::Argon2Block), platform::Prefault::Yes);
  if (!work.ok()) return std::unexpected(CoreError::KeyDerivationFailed);
  return crypto::argon2id_derive(normalised.raw(), salt, params,
                                 std::span<crypto::Argon2Block>(static_cast<crypto::Argon2Block*>(work.data()),
                                                                params.memory_kib));
}

namespace {

std::string_view file_op_text(platform::FileOp op) {
  switch (op) {
    case platform::FileOp::Stat: return "looked up";
    case platform::FileOp::Open: return "opened";
    case platform::FileOp::Read: return "read";
    case platform::FileOp::Write: return "written";
    case platform::FileOp::Sync: return "flushed to disk";
    case platform::FileOp::Close: return "closed";
    case platform::FileOp::Rename: return "renamed";
    case platform::FileOp::Link: return "linked";
    case platform::FileOp::Unlink: return "removed";
    case platform::FileOp::MakeDir: return "created";
    case platform::FileOp::List: return "listed";
    case platform::FileOp::SyncDir: return "flushed to disk with its folder";
    case platform::FileOp::Lock: return "locked";
  }
  return "used";
}

}  // namespace

std::string storage_cause_text(UnlockError const& error) {
  switch (error.cause) {
    case StorageCause::FileFailed: {
      char buffer[256];
      // The GNU strerror_r, which may answer a static text instead of filling the buffer.
      std::string text = "a file of the vault could not be ";
      text += file_op_text(error.file.op);
      text += ": ";
      text += ::strerror_r(error.file.code, buffer, sizeof buffer);
      return text;
    }
    case StorageCause::NotOurs: return "a file of the vault holds what this program does not write";
    case StorageCause::DoesNotOpen: return "sealed data of the vault did not open with its key";
    case StorageCause::NoRandomness: return "the system's random source failed";
    case StorageCause::NoMemory: return "the memory to derive or hold the keys could not be had";
    case StorageCause::DataProtection: return "the Secret Key's protection failed";
    case StorageCause::Unknown: break;
  }
  return "no finer cause was recorded";
}

std::expected<crypto::AccountKeys, UnlockError> derive_checked(std::string_view password,
                                                               std::span<uint8_t const, 16> salt,
                                                               crypto::Argon2Params params,
                                                               std::span<uint8_t const, 16> secret_key,
                                                               std::span<uint8_t const, 16> account_id) {
  if (!kdf_params_safe(params)) return detail::damaged(StorageCause::NotOurs);
  auto password_key = derive_password_key(password, salt, params);
  if (!password_key) return detail::damaged(StorageCause::NoMemory);
  return crypto::derive_account_keys(password_key->span(), secret_key, account_id);
}

std::expected<AccountFiles, UnlockError> read_account_files(std::filesystem::path const& vault_folder) {
  AccountFiles files;
  {
    std::array<uint8_t, store::HEADER_SIZE> bytes{};
    auto size = platform::read_file_into(vault_folder / VAULT_HEAD_FILE, bytes);
    std::expected<store::VaultHeader, CoreError> header = std::unexpected(CoreError::Damaged);
    if (size) header = store::read_header(std::span<uint8_t const>(bytes.data(), *size));
    platform::secure_zero(bytes);  // the account e-mail and the server address
    if (!size) return detail::file_failed(size.error());
    if (!header) return detail::damaged(StorageCause::NotOurs);
    files.header = *header;
  }
  if (!kdf_params_safe(files.kdf())) return detail::damaged(StorageCause::NotOurs);

  // A sealed 16-byte secret is 57 bytes; anything far longer is not ours.
  auto blob = platform::read_file(vault_folder / SECRET_KEY_FILE, 4096);
  if (!blob) return detail::file_failed(blob.error());
  auto opened = dpapi_open(*blob, files.header.account_id);
  if (!opened) return detail::damaged(StorageCause::DataProtection);
  if (opened->size != crypto::SECRET_KEY_BYTES) return detail::damaged(StorageCause::NotOurs);
  std::copy_n(opened->bytes.data(), crypto::SECRET_KEY_BYTES, files.secret_key.data());

  auto keys_bytes = platform::read_file(vault_folder / KEYS_FILE, store::keys_file_size(store::MAX_VAULT_KEYS));
  if (!keys_bytes) return detail::file_failed(keys_bytes.error());
  auto keys = store::read_keys_file(*keys_bytes);
  if (!keys) return detail::damaged(StorageCause::NotOurs);
  files.keys = *keys;
  return files;
}

std::expected<crypto::Key, UnlockError> unlock_with_password(std::filesystem::path const& vault_folder,
                                                             std::string_view password) {
  auto files = read_account_files(vault_folder);
  if (!files) return std::unexpected(files.error());
  auto keys = derive_checked(password, files->header.kdf_salt, files->kdf(), files->secret_key.span(),
                             files->header.account_id);
  if (!keys) return std::unexpected(keys.error());
  // Only the keyset tells a wrong password from damage; the opened keyset wipes itself.
  auto keyset = crypto::open_keyset(keys->account_unlock.span(), files->header.account_id,
                                    files->keys.keyset_record);
  if (!keyset)
    return std::unexpected(keyset.error() == CoreError::DoesNotOpen
                               ? UnlockError{UnlockErrorKind::WrongPassword}
                               : UnlockError{UnlockErrorKind::Damaged, StorageCause::NotOurs});
  return keys->account_unlock;
}

std::expected<std::unique_ptr<Vault>, UnlockError> unlock(std::filesystem::path const& vault_folder,
                                                          std::string_view password) {
  auto key = unlock_with_password(vault_folder, password);
  if (!key) return std::unexpected(key.error());
  return Vault::open(vault_folder, key->span());
}

std::expected<crypto::AccountKeys, UnlockError> Vault::check_password(std::string_view password) const {
  auto keys = derive_checked(password, header_.kdf_salt, {header_.memory_kib, header_.passes, header_.lanes},
                             secret_key_.span(), header_.account_id);
  if (!keys) return std::unexpected(keys.error());
  if (!crypto::ct_eq(keys->account_unlock.span(), account_unlock_key_.span()))
    return std::unexpected(UnlockError{UnlockErrorKind::WrongPassword});  // the derived keys wipe themselves
  return keys;
}

}  // namespace kelvane::host
