// The vault folder's file formats, in memory: the header CVHEAD.BIN, the keys file CVKEYS.BIN,
// the two alternating manifests, the segment files holding the item entries, and the sync
// state CVSYNC.BIN. Pure functions of byte buffers; finding and replacing the files on disk
// belongs to the storage layer.
//
// Index: header · keys file · manifest · segments and item entries · sync state
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/error.hpp"
#include "kelvane/core/id.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::store {

using crypto::KeyView;

inline constexpr std::size_t HEADER_SIZE = 4096;
inline constexpr std::size_t KEYSET_RECORD_SIZE = crypto::KEYSET_RECORD_BYTES;
inline constexpr std::size_t VAULT_KEY_BOX_SIZE = crypto::VAULT_KEY_BOX_BYTES;
inline constexpr std::size_t ITEM_KEY_BOX_SIZE = crypto::ITEM_KEY_BOX_BYTES;
inline constexpr std::size_t MAX_VAULT_KEYS = 16;
inline constexpr std::size_t MANIFEST_SIZE = 16384;
inline constexpr std::size_t MANIFEST_PLAINTEXT = 16331;
inline constexpr std::size_t MAX_SEGMENTS = 1024;
inline constexpr std::size_t MAX_SYNC_ENTRIES = 16;
inline constexpr std::size_t SEGMENT_MAX_FILE = 196608;
inline constexpr std::size_t SEGMENT_MAX_PLAINTEXT = 196559;
inline constexpr std::size_t SEGMENT_OVERHEAD = 49;  // magic, number, version, nonce, tag
inline constexpr std::size_t SYNC_STATE_SIZE = 205;
inline constexpr std::size_t SYNC_STATE_PLAINTEXT = 160;

// ---- header ------------------------------------------------------------------------------

struct VaultHeader {
  Id account_id{};
  Id kdf_salt{};
  Id device_id{};  // zeros when absent
  FixedText<256> sync_server;
  FixedText<256> account_email;
  uint32_t memory_kib = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  uint32_t header_version = 1;
};

[[nodiscard]] std::expected<VaultHeader, CoreError> read_header(std::span<uint8_t const> file);
[[nodiscard]] CoreStatus write_header(VaultHeader const& header, std::span<uint8_t, HEADER_SIZE> out);

// ---- keys file ---------------------------------------------------------------------------

struct VaultKeyEntry {
  Id vault_id{};
  std::array<uint8_t, VAULT_KEY_BOX_SIZE> vault_key_box{};
  uint32_t key_epoch = 0;
};

struct KeysFile {
  std::array<std::optional<VaultKeyEntry>, MAX_VAULT_KEYS> slots{};
  std::array<uint8_t, KEYSET_RECORD_SIZE> keyset_record{};
};

[[nodiscard]] std::expected<KeysFile, CoreError> read_keys_file(std::span<uint8_t const> file);
// The file's length: 151 + 148 bytes per vault key.
[[nodiscard]] std::expected<std::size_t, CoreError> write_keys_file(KeysFile const& keys, std::span<uint8_t> out);
inline constexpr std::size_t keys_file_size(std::size_t entries) { return 151 + 148 * entries; }

// ---- manifest ----------------------------------------------------------------------------

// What the sync engine last accepted for one vault. A vault without an entry counts as
// cursor 0, sequence 0 and a zero head hash.
struct VaultSyncEntry {
  std::array<uint8_t, 32> head_hash{};
  Id vault_id{};
  uint64_t cursor = 0;
  uint64_t head_sequence = 0;
};

struct Manifest {
  std::array<std::optional<VaultSyncEntry>, MAX_SYNC_ENTRIES> entries{};
  uint64_t counter = 0;
  std::array<uint32_t, MAX_SEGMENTS> segments{};
  uint32_t segment_count = 0;
  uint32_t next_segment = 1;
};

[[nodiscard]] std::expected<Manifest, CoreError> read_manifest(KeyView local_storage_key, Id const& account_id,
                                                 std::span<uint8_t const> file);
[[nodiscard]] CoreStatus write_manifest(Manifest const& manifest, platform::RandomSource const& random,
                         KeyView local_storage_key, Id const& account_id,
                         std::span<uint8_t, MANIFEST_SIZE> out);
std::optional<VaultSyncEntry> manifest_lookup(Manifest const& manifest, Id const& vault_id);
[[nodiscard]] CoreStatus manifest_insert(Manifest& manifest, VaultSyncEntry const& entry);
std::span<uint32_t const> manifest_segments(Manifest const& manifest);

// ---- segments and item entries -----------------------------------------------------------

// "CV" + the low 24 bits as six upper-case hex digits + ".SEG".
FixedText<12> segment_file_name(uint32_t number);

[[nodiscard]] std::expected<std::size_t, CoreError> open_segment(KeyView local_storage_key, Id const& account_id,
                                                   uint32_t expected_number,
                                                   std::span<uint8_t const> file, std::span<uint8_t> out);
[[nodiscard]] std::expected<std::size_t, CoreError> seal_segment(platform::RandomSource const& random, KeyView local_storage_key,
                                                   Id const& account_id, uint32_t number,
                                                   std::span<uint8_t const> plaintext, std::span<uint8_t> out);

struct ItemEntry {
  std::span<uint8_t const> sealed_record;  // a view into the segment plaintext
  Id vault_id{};
  Id item_id{};
  uint64_t revision = 0;
  std::array<uint8_t, ITEM_KEY_BOX_SIZE> item_key_box{};
  uint64_t synced_revision = 0;
  uint16_t kind = 0;
  bool deleted = false;
};

// Bytes one entry takes in a segment plaintext, its list element header included.
inline constexpr std::size_t item_entry_size(std::size_t sealed_length, bool has_synced_revision) {
  return 163 + sealed_length + (has_synced_revision ? 14 : 0);
}

// Reads the value of one list element of a segment plaintext.
[[nodiscard]] std::expected<ItemEntry, CoreError> read_item_entry(std::span<uint8_t const> element);
// Adds one element to the open list of a segment plaintext.
[[nodiscard]] CoreStatus write_item_entry(ItemEntry const& entry, tlv::TlvWriter& writer);

// ---- sync state --------------------------------------------------------------------------

struct SyncState {
  std::array<uint8_t, 64> device_certificate_signature{};
  platform::SecretBuffer<32> device_signing_seed;
  platform::SecretBuffer<32> session_token;
  uint64_t stored_time = 0;
};

[[nodiscard]] std::expected<SyncState, CoreError> read_sync_state(KeyView local_storage_key, Id const& account_id,
                                                    std::span<uint8_t const> file);
[[nodiscard]] CoreStatus write_sync_state(SyncState const& state, platform::RandomSource const& random, KeyView local_storage_key,
                           Id const& account_id, std::span<uint8_t, SYNC_STATE_SIZE> out);

}  // namespace kelvane::store
