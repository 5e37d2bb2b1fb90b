// Quick unlock: the account unlock key kept in QUICK.BIN, sealed under a key that only a
// Windows Hello signature over a random challenge can rebuild.
//
// QUICK.BIN, 108 bytes: "KQ1", 0x00, the 32-byte challenge, then the account unlock key sealed
// with XChaCha20-Poly1305 (24-byte nonce, 32-byte ciphertext, 16-byte tag).
//   signed message  = signing label || challenge                        (55 bytes)
//   box key         = HKDF-SHA256(salt: challenge, key: signature, info: key-derivation label)
//   associated data = binding label || account id of CVHEAD.BIN         (39 bytes)
// so a QUICK.BIN copied into another account's vault folder does not open.
//
// Quick unlock is on while QUICK.BIN exists. Each operation runs on one worker thread and
// touches only its vault folder and the signer.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "kelvane/core/crypto.hpp"
#include "kelvane/host/desktop_services.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::host {

inline constexpr char const* QUICK_UNLOCK_FILE = "QUICK.BIN";
inline constexpr char const* QUICK_UNLOCK_TEMP_FILE = "QUICK.BIN.TMP";
inline constexpr std::size_t QUICK_UNLOCK_FILE_SIZE = 108;
inline constexpr std::size_t QUICK_UNLOCK_CHALLENGE_BYTES = 32;

// A signature shorter than this cannot be key material: the box key would follow from the
// challenge, which lies in the file for anyone to read.
inline constexpr std::size_t QUICK_UNLOCK_MIN_SIGNATURE = 32;

// The account id of CVHEAD.BIN. Failed with the operating-system error text when the file
// cannot be read, "the account header is damaged" when it is not a header.
[[nodiscard]] std::expected<Id, QuickUnlockError> quick_unlock_header(
    std::filesystem::path const& vault_folder);

// Turns quick unlock on: signs a new challenge twice and writes QUICK.BIN only when the second
// signature rebuilt the same key (else Unstable, and any earlier QUICK.BIN stays). The file is
// written to QUICK.BIN.TMP and renamed over QUICK.BIN, without a flush. Errors of the header and
// the signer come back as they are; no randomness, a failed seal and a failed write are Failed.
[[nodiscard]] std::expected<void, QuickUnlockError> enable_quick_unlock(
    std::filesystem::path const& vault_folder, QuickUnlockSigner const& signer,
    crypto::KeyView account_unlock_key, platform::RandomSource const& random = platform::os_random());

// The account unlock key kept in QUICK.BIN. The file is read before anything is signed: a file
// that cannot be read is KeyChanged without a prompt; one of the wrong size or magic is Failed
// "the quick-unlock file is damaged"; a box that does not open with the new signature is
// KeyChanged. Nothing is written or removed here; on KeyChanged the desktop removes the file.
[[nodiscard]] std::expected<crypto::Key, QuickUnlockError> open_quick_unlock(std::filesystem::path const& vault_folder,
                                                               QuickUnlockSigner const& signer);

// Whether QUICK.BIN is a regular file in the vault folder.
bool has_quick_unlock(std::filesystem::path const& vault_folder);

// Deletes QUICK.BIN and a temporary file a failed write left behind, ignoring every error.
void remove_quick_unlock(std::filesystem::path const& vault_folder);

}  // namespace kelvane::host
