// The vault's key hierarchy and the primitives every sealed thing is made with:
//   password + KDF salt --Argon2id--> password key
//   password key + Secret Key (salt: account id) --HKDF--> account unlock key, server auth key
//   account unlock key --HKDF--> local storage key;  account unlock key --opens--> keyset
//   keyset's X25519 pair --opens--> vault key (vault-key box) --opens--> item key (item-key box)
//
// Sealed bytes are XChaCha20-Poly1305: 24-byte nonce || ciphertext || 16-byte tag. Associated
// data is a list of parts concatenated without separators (at most 128 bytes): the record
// kind's label first, then the ids and little-endian counters that bind it to its place.
//
// Nothing here allocates, keeps state or uses a thread. Keys live in SecretBuffers, every
// intermediate is wiped on every path, and a failed open leaves the caller's whole output
// buffer zeroed. Random bytes come only from the RandomSource the caller passes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "kelvane/core/error.hpp"
#include "kelvane/core/id.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::crypto {

inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t SEAL_OVERHEAD = NONCE_BYTES + TAG_BYTES;  // 40
inline constexpr std::size_t BOX_OVERHEAD = 32 + SEAL_OVERHEAD;        // 72: ephemeral key in front
inline constexpr std::size_t MAX_ASSOCIATED_DATA = 128;
inline constexpr std::size_t KEYSET_RECORD_BYTES = 135;
inline constexpr std::size_t VAULT_KEY_BOX_BYTES = 104;
inline constexpr std::size_t ITEM_KEY_BOX_BYTES = 72;
inline constexpr uint8_t KEYSET_VERSION = 1;

using Key = platform::SecretBuffer<KEY_BYTES>;
using KeyView = std::span<uint8_t const, KEY_BYTES>;
using PublicKey = std::array<uint8_t, 32>;

// An ordered list of byte strings read as their concatenation, e.g.
//   std::span<uint8_t const> const ad[] = {labels::ITEM, vault_id, item_id, revision_le};
using Parts = std::span<std::span<uint8_t const> const>;

// --- Authenticated encryption ---------------------------------------------------------------

// Seals plaintext into out as nonce || ciphertext || tag and returns plaintext size + 40.
// NoSpace: out too short, associated data over 128 bytes, plaintext too long for the cipher;
// NoRandomness: the nonce could not be drawn. out must not overlap the plaintext.
[[nodiscard]] std::expected<std::size_t, CoreError> aead_seal(platform::RandomSource const& random, KeyView key,
                                                Parts associated_data,
                                                std::span<uint8_t const> plaintext,
                                                std::span<uint8_t> out);

// Opens sealed bytes into the start of out and returns the plaintext size (sealed size - 40).
// DoesNotOpen: shorter than 40 bytes or the tag does not verify; NoSpace: out too short or
// associated data over 128 bytes. On every failure all of out is zeroed. out must not
// overlap the sealed bytes.
[[nodiscard]] std::expected<std::size_t, CoreError> aead_open(KeyView key, Parts associated_data,
                                                std::span<uint8_t const> sealed,
                                                std::span<uint8_t> out);

// --- Key derivation -------------------------------------------------------------------------

// HKDF-SHA256 (RFC 5869): extract with salt and input key material, expand with the info
// parts concatenated, 32 bytes of output.
Key hkdf32(std::span<uint8_t const> salt, std::span<uint8_t const> input_key_material, Parts info);
Key hkdf32(std::span<uint8_t const> salt, std::span<uint8_t const> input_key_material,
           std::span<uint8_t const> info);

struct Argon2Params {
  uint32_t memory_kib;
  uint32_t passes;
  uint32_t lanes;
};

// One 1 KiB block of Argon2's work memory. The caller allocates memory_kib of them (zeroed,
// 64-byte aligned), so a 4 GiB hash is one allocation the caller controls and frees.
struct alignas(64) Argon2Block {
  uint8_t bytes[1024];
};

// Argon2id version 0x13 (RFC 9106), 32-byte output, no secret and no associated data, one
// thread, hashing in the caller's work memory. KeyDerivationFailed for lanes 0 or above
// 16777215, passes 0, memory under 8 KiB or under 8 KiB per lane, a password of 2^32 bytes
// or more, work memory too small, or a failed hash. Every block of work is zeroed whether the
// hash succeeded or not.
[[nodiscard]] std::expected<Key, CoreError> argon2id_derive(std::span<uint8_t const> password,
                                              std::span<uint8_t const, 16> salt,
                                              Argon2Params params, std::span<Argon2Block> work);

struct AccountKeys {
  Key account_unlock;  // opens the keyset, derives the local storage key
  Key server_auth;     // presented to the sync server; nothing is sealed with it
};

// HKDF with salt account id over password key || Secret Key: one extract, two expands.
AccountKeys derive_account_keys(KeyView password_key, std::span<uint8_t const, 16> secret_key,
                                IdView account_id);

// HKDF with salt account id over the account unlock key; seals the manifest, segment and
// sync-state files.
Key derive_local_storage_key(KeyView account_unlock_key, IdView account_id);

// --- X25519 and the sealed box --------------------------------------------------------------

// The secret is kept exactly as drawn (unclamped); X25519 clamps it itself.
struct X25519KeyPair {
  platform::SecretBuffer<32> secret;
  PublicKey public_key{};
};

// X25519(scalar, u) of RFC 7748 into out. False when the result is all zeros (a low-order u).
bool x25519(std::span<uint8_t const, 32> scalar, std::span<uint8_t const, 32> u,
            std::span<uint8_t, 32> out);

// 32 random bytes as the secret (NoRandomness when the source fails) and X25519(secret, 9).
[[nodiscard]] std::expected<X25519KeyPair, CoreError> new_x25519_keypair(platform::RandomSource const& random);

// Moves the secret out of the caller's buffer (which is left zeroed) and computes its public key.
X25519KeyPair x25519_keypair_from_secret(std::span<uint8_t, 32> secret);

// A sealed box to an X25519 public key: ephemeral public key (32) || aead_seal under
// HKDF(salt ephemeral public || recipient public, the shared secret, sealed-box prefix ||
// purpose). Returns plaintext size + 72. NoSpace: out too short or associated data too long;
// NoRandomness; BadInput: a low-order recipient key (all-zero shared secret).
[[nodiscard]] std::expected<std::size_t, CoreError> box_seal(platform::RandomSource const& random,
                                               std::span<uint8_t const, 32> recipient_public,
                                               std::span<uint8_t const> plaintext,
                                               std::span<uint8_t const> purpose,
                                               Parts associated_data, std::span<uint8_t> out);

// Opens a sealed box with the recipient's key pair; returns box size - 72. DoesNotOpen: under
// 72 bytes, a low-order ephemeral key, or the seal does not open; else aead_open's kinds.
// On every failure all of out is zeroed.
[[nodiscard]] std::expected<std::size_t, CoreError> box_open(X25519KeyPair const& recipient,
                                               std::span<uint8_t const> box,
                                               std::span<uint8_t const> purpose,
                                               Parts associated_data, std::span<uint8_t> out);

// --- Keyset, vault-key box, item-key box ----------------------------------------------------

struct Keyset {
  X25519KeyPair x25519;
  platform::SecretBuffer<32> signing_seed;  // Ed25519 account signing seed
  uint64_t created = 0;                     // Unix seconds
  uint32_t epoch = 1;
};

// The 135-byte keyset record: version 1, epoch (u32), then the sealed 90-byte TLV of the
// X25519 secret (tag 1), the signing seed (tag 2) and the creation time (tag 3) under the
// account unlock key, bound to keyset label || account id || epoch.
[[nodiscard]] CoreStatus seal_keyset(platform::RandomSource const& random, KeyView account_unlock_key,
                      IdView account_id, Keyset const& keyset,
                      std::span<uint8_t, KEYSET_RECORD_BYTES> out);

// DoesNotOpen: not 135 bytes, version not 1, or the seal does not open (wrong key or account).
// Damaged (or the TLV reader's kind): the plaintext is not exactly the three fields. The
// public key is recomputed from the secret; the epoch is the record's.
[[nodiscard]] std::expected<Keyset, CoreError> open_keyset(KeyView account_unlock_key, IdView account_id,
                                             std::span<uint8_t const> record);

// The 104-byte vault-key box: box_seal of the vault key with the vault-key purpose, bound to
// vault id || account id || epoch.
[[nodiscard]] CoreStatus seal_vault_key(platform::RandomSource const& random,
                         std::span<uint8_t const, 32> recipient_public, KeyView vault_key,
                         IdView vault_id, IdView account_id, uint32_t epoch,
                         std::span<uint8_t, VAULT_KEY_BOX_BYTES> out);

// DoesNotOpen unless the box opens to exactly 32 bytes.
[[nodiscard]] std::expected<Key, CoreError> open_vault_key(X25519KeyPair const& keyset_pair,
                                             std::span<uint8_t const> box, IdView vault_id,
                                             IdView account_id, uint32_t epoch);

// The 72-byte item-key box: aead_seal of the item key under the vault key, bound to item-key
// label || vault id || item id || epoch (the vault key's epoch).
[[nodiscard]] std::expected<std::array<uint8_t, ITEM_KEY_BOX_BYTES>, CoreError> seal_item_key(
    platform::RandomSource const& random, KeyView vault_key, KeyView item_key, IdView vault_id,
    IdView item_id, uint32_t epoch);

// DoesNotOpen unless the box opens to exactly 32 bytes.
[[nodiscard]] std::expected<Key, CoreError> open_item_key(KeyView vault_key, std::span<uint8_t const> box,
                                            IdView vault_id, IdView item_id, uint32_t epoch);

// --- Comparison ----------------------------------------------------------------------------

// True only when both have the same length and every byte is equal; the time taken does not
// depend on where they differ. Two empty strings are equal.
bool ct_eq(std::span<uint8_t const> a, std::span<uint8_t const> b);

}  // namespace kelvane::crypto
