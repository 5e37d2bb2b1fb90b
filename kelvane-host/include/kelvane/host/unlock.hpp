// Turning the account files and the account password into the account unlock key: the error
// value of every storage operation, the Argon2id password key, the parameter window a header
// must lie in, and the reading of CVHEAD.BIN, CVSK.BIN and CVKEYS.BIN.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/error.hpp"
#include "kelvane/core/secret_key.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::host {

class Vault;

// The one error kind of the storage layer. Write, randomness, encoding and data-protection
// failures are all Damaged; only the keyset step tells a wrong password apart.
enum class UnlockErrorKind : uint8_t {
  WrongPassword = 0,
  Damaged = 1,
  Keyring = 2,  // the store of the Secret Key cannot be reached; never returned on this system
};

// What lay behind a storage failure. The person reads only the kind; the program's
// standard-error line says the cause, so a damaged vault and a full disk can be told apart.
enum class StorageCause : uint8_t {
  Unknown,         // no finer cause was recorded
  FileFailed,      // a call on a file failed: the error's file says which and why
  NotOurs,         // a file's content is not what this program writes (size, format, parameters)
  DoesNotOpen,     // sealed data did not open with the key it should open with
  NoRandomness,    // the system's random source failed
  NoMemory,        // the work memory of key derivation or of a record could not be had
  DataProtection,  // the Secret Key's protection could not seal or open it
};

struct [[nodiscard]] UnlockError {
  UnlockErrorKind kind = UnlockErrorKind::Damaged;
  StorageCause cause = StorageCause::Unknown;
  platform::FileError file{};  // when cause is FileFailed

  // Callers decide by the kind alone; the cause is for the log.
  friend bool operator==(UnlockError const& error, UnlockErrorKind kind) { return error.kind == kind; }
};

// The cause as a line for standard error (no secret, no file content).
std::string storage_cause_text(UnlockError const& error);

inline constexpr char const* SECRET_KEY_FILE = "CVSK.BIN";
inline constexpr char const* KEYS_FILE = "CVKEYS.BIN";

// What every vault this program creates uses.
inline constexpr crypto::Argon2Params CREATION_KDF{65536, 3, 1};

// 64 MiB to 4 GiB of memory, 3 to 64 passes, one lane. A header outside this window was not
// written by us and could make the key cheap to guess or the unlock exhaust the machine.
bool kdf_params_safe(crypto::Argon2Params params);

// The account files as read from the vault folder. The Secret Key and the header's texts
// wipe themselves when this goes away.
struct AccountFiles {
  store::VaultHeader header;
  crypto::SecretKey secret_key;
  store::KeysFile keys;

  crypto::Argon2Params kdf() const { return {header.memory_kib, header.passes, header.lanes}; }
};

// Argon2id over the password in normalisation form C, so the same characters typed with
// decomposed accents give the same key. The work memory (m_kib KiB, zeroed, 64-byte aligned)
// is allocated for this call alone. Does not check the parameter window: derive_checked does.
[[nodiscard]] std::expected<crypto::Key, CoreError> derive_password_key(std::string_view password,
                                                          std::span<uint8_t const, 16> salt,
                                                          crypto::Argon2Params params);

// Refuses parameters outside the window with Damaged, else derives the password key and from it,
// the Secret Key and the account id, the account unlock and server auth keys.
[[nodiscard]] std::expected<crypto::AccountKeys, UnlockError> derive_checked(std::string_view password,
                                                               std::span<uint8_t const, 16> salt,
                                                               crypto::Argon2Params params,
                                                               std::span<uint8_t const, 16> secret_key,
                                                               std::span<uint8_t const, 16> account_id);

// Reads and checks CVHEAD.BIN (parameter window included), opens CVSK.BIN (exactly 16 bytes,
// sealed with the account id as entropy) and reads CVKEYS.BIN. Every failure is Damaged.
[[nodiscard]] std::expected<AccountFiles, UnlockError> read_account_files(std::filesystem::path const& vault_folder);

// The account unlock key, after checking that it opens the keyset: WrongPassword when the
// keyset record does not open with it, Damaged for everything else.
[[nodiscard]] std::expected<crypto::Key, UnlockError> unlock_with_password(std::filesystem::path const& vault_folder,
                                                             std::string_view password);

// unlock_with_password, then Vault::open with the key, which is wiped afterwards.
[[nodiscard]] std::expected<std::unique_ptr<Vault>, UnlockError> unlock(std::filesystem::path const& vault_folder,
                                                          std::string_view password);

}  // namespace kelvane::host
