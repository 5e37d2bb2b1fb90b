// What the vault core builds for the sync server: the sealed form of one item revision (the
// record envelope with its record key block), the hash chain and signed head of a vault's
// history, the device and account certificate messages, the sealed device label, the bytes a
// device signs for each request, and the Ed25519 and SHA-256 wrappers they use. The server
// can store, relay and check all of it but never read an item.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/error.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::sync {

using crypto::KeyView;
using Digest = std::array<uint8_t, 32>;

inline constexpr std::size_t RECORD_KEY_BLOCK_BYTES = 87;
inline constexpr std::size_t ENVELOPE_OVERHEAD = 109;
inline constexpr std::size_t HEAD_HASH_INPUT_BYTES = 127;
inline constexpr std::size_t HEAD_MESSAGE_BYTES = 90;
inline constexpr std::size_t DEVICE_CERT_MESSAGE_BYTES = 97;
inline constexpr std::size_t ACCOUNT_CERT_MESSAGE_BYTES = 116;
inline constexpr std::size_t MAX_DEVICE_LABEL = 64;
inline constexpr std::size_t MAX_SEALED_DEVICE_LABEL = MAX_DEVICE_LABEL + crypto::SEAL_OVERHEAD;  // 104

// The key that seals one sync record's body, and the item's kind.
struct RecordKey {
  crypto::Key key;
  uint16_t kind = 0;
};

[[nodiscard]] std::expected<std::array<uint8_t, RECORD_KEY_BLOCK_BYTES>, CoreError> seal_record_key(
    platform::RandomSource const& random, KeyView vault_key, IdView vault_id, IdView item_id, uint64_t revision,
    uint32_t epoch, uint16_t kind, KeyView record_key);
[[nodiscard]] std::expected<RecordKey, CoreError> open_record_key(KeyView vault_key, IdView vault_id, IdView item_id,
                                                    uint64_t revision, uint32_t epoch,
                                                    std::span<uint8_t const> block);

struct RecordEnvelopeView {
  uint32_t epoch = 0;
  std::span<uint8_t const, RECORD_KEY_BLOCK_BYTES> record_key_block;
  std::span<uint8_t const> body;
};

// Returns body length + 109.
[[nodiscard]] std::expected<std::size_t, CoreError> write_record_envelope(uint32_t epoch,
                                                            std::span<uint8_t const, RECORD_KEY_BLOCK_BYTES> block,
                                                            std::span<uint8_t const> body, std::span<uint8_t> out);
[[nodiscard]] std::expected<RecordEnvelopeView, CoreError> read_record_envelope(std::span<uint8_t const> envelope);

// The link of a vault's change chain; the first change uses a zero previous hash.
Digest head_hash(IdView vault_id, uint64_t sequence, std::span<uint8_t const, 32> previous, IdView item_id,
                 uint64_t revision, std::span<uint8_t const> envelope);
std::array<uint8_t, HEAD_MESSAGE_BYTES> head_message(IdView vault_id, uint64_t sequence,
                                                     std::span<uint8_t const, 32> hash);
std::array<uint8_t, DEVICE_CERT_MESSAGE_BYTES> device_cert_message(IdView account_id, IdView device_id,
                                                                   std::span<uint8_t const, 32> device_public_key,
                                                                   uint16_t platform_code, uint64_t created);
std::array<uint8_t, ACCOUNT_CERT_MESSAGE_BYTES> account_cert_message(
    IdView account_id, std::span<uint8_t const, 32> encryption_public_key,
    std::span<uint8_t const, 32> signing_public_key, uint64_t created, uint32_t certificate_sequence);

// label, NUL, method, NUL, path, NUL, the time in decimal, NUL, SHA-256 of the body:
// m + p + d + 54 bytes.
[[nodiscard]] std::expected<std::size_t, CoreError> request_sign_input(std::string_view method, std::string_view path,
                                                         int64_t time, std::span<uint8_t const> body,
                                                         std::span<uint8_t> out);
// The same from the body's SHA-256, for a caller that needs the input at several times and
// would otherwise hash a large body for each.
[[nodiscard]] std::expected<std::size_t, CoreError> request_sign_input_of_digest(std::string_view method,
                                                                   std::string_view path, int64_t time,
                                                                   Digest const& body_digest,
                                                                   std::span<uint8_t> out);

// Seals the device's display name (at most 64 bytes) under a key derived from the account
// unlock key, bound to the account and the device. Returns text length + 40.
[[nodiscard]] std::expected<std::size_t, CoreError> seal_device_label(platform::RandomSource const& random,
                                                        KeyView account_unlock_key, IdView account_id,
                                                        IdView device_id, std::string_view label,
                                                        std::span<uint8_t> out);

std::array<uint8_t, 32> ed25519_public_key(std::span<uint8_t const, 32> seed);
std::array<uint8_t, 64> ed25519_sign(std::span<uint8_t const, 32> seed, std::span<uint8_t const> message);
// A signing key made from its seed once (the seed, then the public key, as signing reads them):
// each signature with it then costs one scalar multiplication where one from the seed costs two.
struct Ed25519Key {
  platform::SecretBuffer<64> secret;
};
Ed25519Key ed25519_key(std::span<uint8_t const, 32> seed);
std::array<uint8_t, 64> ed25519_sign(Ed25519Key const& key, std::span<uint8_t const> message);
// False for a signature that is not 64 bytes, a key that is not a valid point encoding, or a
// signature that does not verify.
bool ed25519_verify(std::span<uint8_t const> public_key, std::span<uint8_t const> message,
                    std::span<uint8_t const> signature);
Digest sha256(std::span<uint8_t const> bytes);

}  // namespace kelvane::sync
