#include "kelvane/core/store.hpp"

#include <algorithm>
#include <cstring>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"

namespace kelvane::store {

namespace {

using tlv::as_u32;
using tlv::as_u64;
using tlv::TlvReader;
using tlv::TlvWriter;

constexpr uint8_t MAGIC_HEADER[4] = {'C', 'V', 'H', '1'};
constexpr uint8_t MAGIC_KEYS[4] = {'C', 'V', 'K', '1'};
constexpr uint8_t MAGIC_MANIFEST[4] = {'C', 'V', 'M', '1'};
constexpr uint8_t MAGIC_SEGMENT[4] = {'C', 'V', 'S', '1'};
constexpr uint8_t MAGIC_SYNC[4] = {'C', 'V', 'Y', '1'};

// Propagates a failed status out of the enclosing function.
#define KV_TRY(expr)                                  \
  do {                                                \
    if (auto kv_e = (expr); !kv_e) return kv_e; \
  } while (0)

bool has_magic(std::span<uint8_t const> file, uint8_t const (&magic)[4]) {
  return file.size() >= 4 && std::memcmp(file.data(), magic, 4) == 0;
}

template <std::size_t N>
bool copy_exact(std::span<uint8_t const> value, std::array<uint8_t, N>& out) {
  if (value.size() != N) return false;
  std::copy(value.begin(), value.end(), out.begin());
  return true;
}

std::span<uint8_t const> bytes_of(auto const& array) { return {array.data(), array.size()}; }

void put_le32(uint8_t (&out)[4], uint32_t v) { tlv::store_u32(out, v); }
void put_le64(uint8_t (&out)[8], uint64_t v) { tlv::store_u64(out, v); }

}  // namespace

// ---- header ------------------------------------------------------------------------------

std::expected<VaultHeader, CoreError> read_header(std::span<uint8_t const> file) {
  if (file.size() != HEADER_SIZE || !has_magic(file, MAGIC_HEADER)) return std::unexpected(CoreError::Damaged);
  VaultHeader header;
  header.header_version = 0;
  bool seen[8] = {};
  TlvReader reader(file.subspan(4), false, true);
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag >= 0x8000) return {};
    if (f.tag > 7) return std::unexpected(CoreError::Damaged);
    seen[f.tag] = true;
    switch (f.tag) {
      case 1: return status_if(copy_exact(f.value, header.account_id), CoreError::Damaged);
      case 2: return status_if(copy_exact(f.value, header.kdf_salt), CoreError::Damaged);
      case 3:
        if (f.value.size() != 12) return std::unexpected(CoreError::Damaged);
        header.memory_kib = tlv::load_u32(f.value.data());
        header.passes = tlv::load_u32(f.value.data() + 4);
        header.lanes = tlv::load_u32(f.value.data() + 8);
        return {};
      case 4: return header.sync_server.set_from_utf8(f.value);
      case 7: return header.account_email.set_from_utf8(f.value);
      case 5: return status_if(copy_exact(f.value, header.device_id), CoreError::Damaged);
      default: {  // 6
        auto v = as_u32(f.value);
        if (!v) return std::unexpected(v.error());
        header.header_version = *v;
        return {};
      }
    }
  });
  if (status && (!seen[1] || !seen[2] || !seen[3] || !seen[6] || header.header_version != 1))
    status = std::unexpected(CoreError::Damaged);
  if (!status) {
    header.sync_server.clear();
    header.account_email.clear();
    return std::unexpected(status.error());
  }
  return header;
}

[[nodiscard]] CoreStatus write_header(VaultHeader const& header, std::span<uint8_t, HEADER_SIZE> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::memcpy(out.data(), MAGIC_HEADER, 4);
  TlvWriter w(out.subspan(4));
  uint8_t params[12];
  tlv::store_u32(params, header.memory_kib);
  tlv::store_u32(params + 4, header.passes);
  tlv::store_u32(params + 8, header.lanes);
  KV_TRY(tlv::tlv_put_bytes(w, 1, bytes_of(header.account_id)));
  KV_TRY(tlv::tlv_put_bytes(w, 2, bytes_of(header.kdf_salt)));
  KV_TRY(tlv::tlv_put_bytes(w, 3, params));
  KV_TRY(tlv::tlv_put_bytes(w, 4, header.sync_server.raw()));
  KV_TRY(tlv::tlv_put_bytes(w, 5, bytes_of(header.device_id)));
  KV_TRY(tlv::tlv_put_u32(w, 6, header.header_version));
  KV_TRY(tlv::tlv_put_bytes(w, 7, header.account_email.raw()));
  return {};
}

// ---- keys file ---------------------------------------------------------------------------

namespace {

std::expected<VaultKeyEntry, CoreError> read_vault_key_entry(std::span<uint8_t const> element) {
  VaultKeyEntry entry;
  bool seen[4] = {};
  TlvReader reader(element);
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag >= 0x8000) return {};
    bool ok = false;
    switch (f.tag) {
      case 1: ok = copy_exact(f.value, entry.vault_id); break;
      case 2:
        if (auto v = as_u32(f.value)) { entry.key_epoch = *v; ok = true; }
        break;
      case 3: ok = copy_exact(f.value, entry.vault_key_box); break;
      default: break;
    }
    if (!ok) return std::unexpected(CoreError::Damaged);
    seen[f.tag] = true;
    return {};
  });
  if (!status) return std::unexpected(status.error());
  if (!seen[1] || !seen[2] || !seen[3]) return std::unexpected(CoreError::Damaged);
  return entry;
}

}  // namespace

std::expected<KeysFile, CoreError> read_keys_file(std::span<uint8_t const> file) {
  if (!has_magic(file, MAGIC_KEYS)) return std::unexpected(CoreError::Damaged);
  KeysFile keys;
  bool have_keyset = false;
  TlvReader reader(file.subspan(4));
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag == 1) {
      if (!copy_exact(f.value, keys.keyset_record)) return std::unexpected(CoreError::Damaged);
      have_keyset = true;
      return {};
    }
    if (f.tag == 2) {
      TlvReader list(f.value, true);
      std::size_t used = 0;
      return tlv::for_each_field(list, [&](tlv::Field const& element) -> CoreStatus {
        if (used == MAX_VAULT_KEYS) return std::unexpected(CoreError::NoSpace);
        auto entry = read_vault_key_entry(element.value);
        if (!entry) return std::unexpected(entry.error());
        keys.slots[used++] = *entry;
        return {};
      });
    }
    return status_if(f.tag >= 0x8000, CoreError::Damaged);
  });
  if (!status) return std::unexpected(status.error());
  if (!have_keyset) return std::unexpected(CoreError::Damaged);
  return keys;
}

std::expected<std::size_t, CoreError> write_keys_file(KeysFile const& keys, std::span<uint8_t> out) {
  if (out.size() < 4) return std::unexpected(CoreError::NoSpace);
  std::memcpy(out.data(), MAGIC_KEYS, 4);
  TlvWriter w(out.subspan(4));
  auto run = [&]() -> CoreStatus {
    KV_TRY(tlv::tlv_put_bytes(w, 1, bytes_of(keys.keyset_record)));
    KV_TRY(tlv::tlv_begin(w, 2, true));
    for (auto const& slot : keys.slots) {
      if (!slot) continue;
      KV_TRY(tlv::tlv_begin(w, 1, false));
      KV_TRY(tlv::tlv_put_bytes(w, 1, bytes_of(slot->vault_id)));
      KV_TRY(tlv::tlv_put_u32(w, 2, slot->key_epoch));
      KV_TRY(tlv::tlv_put_bytes(w, 3, bytes_of(slot->vault_key_box)));
      KV_TRY(tlv::tlv_end(w));
    }
    return tlv::tlv_end(w);
  };
  if (auto e = run(); !e) return std::unexpected(e.error());
  auto length = tlv::tlv_finish(w);
  if (!length) return std::unexpected(length.error());
  return 4 + *length;
}

// ---- manifest ----------------------------------------------------------------------------

std::optional<VaultSyncEntry> manifest_lookup(Manifest const& manifest, Id const& vault_id) {
  for (auto const& e : manifest.entries)
    if (e && e->vault_id == vault_id) return e;
  return std::nullopt;
}

[[nodiscard]] CoreStatus manifest_insert(Manifest& manifest, VaultSyncEntry const& entry) {
  for (auto& e : manifest.entries)
    if (e && e->vault_id == entry.vault_id) {
      e = entry;
      return {};
    }
  for (auto& e : manifest.entries)
    if (!e) {
      e = entry;
      return {};
    }
  return std::unexpected(CoreError::NoSpace);
}

std::span<uint32_t const> manifest_segments(Manifest const& manifest) {
  return {manifest.segments.data(), manifest.segment_count};
}

namespace {

struct ManifestAd {
  uint8_t counter[8];
  std::array<std::span<uint8_t const>, 3> parts;
  ManifestAd(Id const& account_id, uint64_t counter_value) {
    put_le64(counter, counter_value);
    parts = {std::span<uint8_t const>(labels::MANIFEST), bytes_of(account_id), std::span<uint8_t const>(counter)};
  }
};

// One cursor (with_head false) or head element of a manifest, merged into its vault's entry.
[[nodiscard]] CoreStatus read_sync_element(Manifest& manifest, std::span<uint8_t const> element, bool with_head) {
  // A field missing from an element counts as zero, the vault id included.
  VaultSyncEntry fields;
  TlvReader reader(element);
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag >= 0x8000) return {};
    bool ok = false;
    if (f.tag == 1) {
      ok = copy_exact(f.value, fields.vault_id);
    } else if (f.tag == 2) {
      if (auto v = as_u64(f.value)) {
        (with_head ? fields.head_sequence : fields.cursor) = *v;
        ok = true;
      }
    } else if (f.tag == 3 && with_head) {
      ok = copy_exact(f.value, fields.head_hash);
    }
    return status_if(ok, CoreError::Damaged);
  });
  if (!status) return status;
  VaultSyncEntry merged = manifest_lookup(manifest, fields.vault_id).value_or(VaultSyncEntry{.vault_id = fields.vault_id});
  if (with_head) {
    merged.head_sequence = fields.head_sequence;
    merged.head_hash = fields.head_hash;
  } else {
    merged.cursor = fields.cursor;
  }
  return manifest_insert(manifest, merged);
}

[[nodiscard]] CoreStatus read_manifest_plaintext(Manifest& manifest, std::span<uint8_t const> plaintext) {
  TlvReader reader(plaintext, false, true);
  return tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag == 1) {
      TlvReader list(f.value, true);
      return tlv::for_each_field(list, [&](tlv::Field const& element) -> CoreStatus {
        auto number = as_u32(element.value);
        if (!number) return std::unexpected(number.error());
        if (manifest.segment_count == MAX_SEGMENTS) return std::unexpected(CoreError::NoSpace);
        manifest.segments[manifest.segment_count++] = *number;
        return {};
      });
    }
    if (f.tag == 2 || f.tag == 3) {
      TlvReader list(f.value, true);
      return tlv::for_each_field(list, [&](tlv::Field const& element) -> CoreStatus {
        return read_sync_element(manifest, element.value, f.tag == 3);
      });
    }
    if (f.tag == 4) {
      auto next_segment = as_u32(f.value);
      if (!next_segment) return std::unexpected(next_segment.error());
      manifest.next_segment = *next_segment;
      return {};
    }
    return status_if(f.tag >= 0x8000, CoreError::Damaged);
  });
}

}  // namespace

std::expected<Manifest, CoreError> read_manifest(KeyView local_storage_key, Id const& account_id,
                                                 std::span<uint8_t const> file) {
  if (file.size() != MANIFEST_SIZE || !has_magic(file, MAGIC_MANIFEST) || file[12] != 1)
    return std::unexpected(CoreError::DoesNotOpen);
  Manifest manifest;
  manifest.counter = tlv::load_u64(file.data() + 4);
  ManifestAd ad(account_id, manifest.counter);
  std::array<uint8_t, MANIFEST_PLAINTEXT> plaintext;
  auto opened = crypto::aead_open(local_storage_key, ad.parts, file.subspan(13), plaintext);
  if (!opened) return std::unexpected(opened.error());
  auto status = read_manifest_plaintext(manifest, std::span<uint8_t const>(plaintext.data(), *opened));
  platform::secure_zero(plaintext);
  if (!status) return std::unexpected(status.error());
  return manifest;
}

[[nodiscard]] CoreStatus write_manifest(Manifest const& manifest, platform::RandomSource const& random, KeyView local_storage_key,
                         Id const& account_id, std::span<uint8_t, MANIFEST_SIZE> out) {
  std::array<uint8_t, MANIFEST_PLAINTEXT> plaintext{};
  TlvWriter w(plaintext);
  auto encode = [&]() -> CoreStatus {
    KV_TRY(tlv::tlv_begin(w, 1, true));
    for (uint32_t i = 0; i < manifest.segment_count && i < MAX_SEGMENTS; ++i)
      KV_TRY(tlv::tlv_put_u32(w, 1, manifest.segments[i]));
    KV_TRY(tlv::tlv_end(w));

    std::array<VaultSyncEntry const*, MAX_SYNC_ENTRIES> used{};
    std::size_t count = 0;
    for (auto const& e : manifest.entries)
      if (e) used[count++] = &*e;
    std::sort(used.begin(), used.begin() + count,
              [](auto const* a, auto const* b) { return a->vault_id < b->vault_id; });

    KV_TRY(tlv::tlv_begin(w, 2, true));
    for (std::size_t i = 0; i < count; ++i) {
      KV_TRY(tlv::tlv_begin(w, 1, false));
      KV_TRY(tlv::tlv_put_bytes(w, 1, bytes_of(used[i]->vault_id)));
      KV_TRY(tlv::tlv_put_u64(w, 2, used[i]->cursor));
      KV_TRY(tlv::tlv_end(w));
    }
    KV_TRY(tlv::tlv_end(w));
    KV_TRY(tlv::tlv_begin(w, 3, true));
    for (std::size_t i = 0; i < count; ++i) {
      KV_TRY(tlv::tlv_begin(w, 1, false));
      KV_TRY(tlv::tlv_put_bytes(w, 1, bytes_of(used[i]->vault_id)));
      KV_TRY(tlv::tlv_put_u64(w, 2, used[i]->head_sequence));
      KV_TRY(tlv::tlv_put_bytes(w, 3, bytes_of(used[i]->head_hash)));
      KV_TRY(tlv::tlv_end(w));
    }
    KV_TRY(tlv::tlv_end(w));
    return tlv::tlv_put_u32(w, 4, manifest.next_segment);
  };
  CoreStatus status = encode();
  if (status) {
    std::memcpy(out.data(), MAGIC_MANIFEST, 4);
    tlv::store_u64(out.data() + 4, manifest.counter);
    out[12] = 1;
    ManifestAd ad(account_id, manifest.counter);
    auto sealed = crypto::aead_seal(random, local_storage_key, ad.parts, plaintext, out.subspan(13));
    if (!sealed) status = std::unexpected(sealed.error());
  }
  platform::secure_zero(plaintext);
  return status;
}

// ---- segments and item entries -----------------------------------------------------------

FixedText<12> segment_file_name(uint32_t number) {
  static constexpr char hex[] = "0123456789ABCDEF";
  char name[12] = {'C', 'V', 0, 0, 0, 0, 0, 0, '.', 'S', 'E', 'G'};
  for (int i = 0; i < 6; ++i) name[2 + i] = hex[(number >> (20 - 4 * i)) & 0xF];
  return FixedText<12>(std::string_view(name, sizeof name));
}

namespace {
struct SegmentAd {
  uint8_t number[4];
  std::array<std::span<uint8_t const>, 3> parts;
  SegmentAd(Id const& account_id, uint32_t number_value) {
    put_le32(number, number_value);
    parts = {std::span<uint8_t const>(labels::SEGMENT), bytes_of(account_id), std::span<uint8_t const>(number)};
  }
};
}  // namespace

std::expected<std::size_t, CoreError> open_segment(KeyView local_storage_key, Id const& account_id,
                                                   uint32_t expected_number, std::span<uint8_t const> file,
                                                   std::span<uint8_t> out) {
  if (file.size() <= 48 || !has_magic(file, MAGIC_SEGMENT) || file[8] != 1 ||
      tlv::load_u32(file.data() + 4) != expected_number)
    return std::unexpected(CoreError::DoesNotOpen);
  SegmentAd ad(account_id, expected_number);
  return crypto::aead_open(local_storage_key, ad.parts, file.subspan(9), out);
}

std::expected<std::size_t, CoreError> seal_segment(platform::RandomSource const& random, KeyView local_storage_key,
                                                   Id const& account_id, uint32_t number,
                                                   std::span<uint8_t const> plaintext, std::span<uint8_t> out) {
  if (plaintext.size() > SEGMENT_MAX_PLAINTEXT || out.size() < plaintext.size() + SEGMENT_OVERHEAD)
    return std::unexpected(CoreError::NoSpace);
  std::memcpy(out.data(), MAGIC_SEGMENT, 4);
  tlv::store_u32(out.data() + 4, number);
  out[8] = 1;
  SegmentAd ad(account_id, number);
  auto sealed = crypto::aead_seal(random, local_storage_key, ad.parts, plaintext, out.subspan(9));
  if (!sealed) return std::unexpected(sealed.error());
  return 9 + *sealed;
}

std::expected<ItemEntry, CoreError> read_item_entry(std::span<uint8_t const> element) {
  ItemEntry entry;
  bool seen[8] = {};
  TlvReader reader(element);
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag == 0x8001) {
      auto v = as_u64(f.value);
      if (!v) return std::unexpected(v.error());
      entry.synced_revision = *v;
      return {};
    }
    if (f.tag >= 0x8000) return {};
    bool ok = false;
    switch (f.tag) {
      case 1: ok = copy_exact(f.value, entry.vault_id); break;
      case 2: ok = copy_exact(f.value, entry.item_id); break;
      case 3:
        if (auto v = as_u64(f.value)) { entry.revision = *v; ok = true; }
        break;
      case 4:
        entry.sealed_record = f.value;
        ok = true;
        break;
      case 5:
        if (auto v = tlv::as_bool(f.value)) { entry.deleted = *v; ok = true; }
        break;
      case 6: ok = copy_exact(f.value, entry.item_key_box); break;
      case 7:
        if (auto v = tlv::as_u16(f.value)) { entry.kind = *v; ok = true; }
        break;
      default: break;
    }
    if (!ok) return std::unexpected(CoreError::Damaged);
    seen[f.tag] = true;
    return {};
  });
  if (!status) return std::unexpected(status.error());
  for (int tag = 1; tag <= 7; ++tag)
    if (!seen[tag]) return std::unexpected(CoreError::Damaged);
  return entry;
}

[[nodiscard]] CoreStatus write_item_entry(ItemEntry const& entry, TlvWriter& w) {
  // An element belongs in a list, or opens an otherwise empty container.
  if (!w.list_mode && w.last_tag != 0) return std::unexpected(CoreError::Damaged);
  if (entry.sealed_record.size() > tlv::MAX_VALUE) return std::unexpected(CoreError::NoSpace);
  KV_TRY(tlv::tlv_begin(w, 1, false));
  KV_TRY(tlv::tlv_put_bytes(w, 1, bytes_of(entry.vault_id)));
  KV_TRY(tlv::tlv_put_bytes(w, 2, bytes_of(entry.item_id)));
  KV_TRY(tlv::tlv_put_u64(w, 3, entry.revision));
  KV_TRY(tlv::tlv_put_bytes(w, 4, entry.sealed_record));
  KV_TRY(tlv::tlv_put_u8(w, 5, entry.deleted ? 1 : 0));
  KV_TRY(tlv::tlv_put_bytes(w, 6, bytes_of(entry.item_key_box)));
  KV_TRY(tlv::tlv_put_u16(w, 7, entry.kind));
  if (entry.synced_revision != 0) KV_TRY(tlv::tlv_put_u64(w, 0x8001, entry.synced_revision));
  return tlv::tlv_end(w);
}

// ---- sync state --------------------------------------------------------------------------

namespace {
std::array<std::span<uint8_t const>, 2> sync_state_ad(Id const& account_id) {
  return {std::span<uint8_t const>(labels::SYNC_STATE), bytes_of(account_id)};
}

[[nodiscard]] CoreStatus read_sync_plaintext(SyncState& state, std::span<uint8_t const> plaintext) {
  TlvReader reader(plaintext);
  for (uint16_t tag = 1; tag <= 4; ++tag) {
    auto next = tlv::tlv_next(reader);
    if (!next) return std::unexpected(next.error());
    if (!*next || (*next)->tag != tag) return std::unexpected(CoreError::Damaged);
    auto value = (*next)->value;
    switch (tag) {
      case 1:
        if (value.size() != 32) return std::unexpected(CoreError::Damaged);
        std::memcpy(state.device_signing_seed.data(), value.data(), 32);
        break;
      case 2:
        if (!copy_exact(value, state.device_certificate_signature)) return std::unexpected(CoreError::Damaged);
        break;
      case 3:
        if (value.size() != 32) return std::unexpected(CoreError::Damaged);
        std::memcpy(state.session_token.data(), value.data(), 32);
        break;
      case 4: {
        auto v = as_u64(value);
        if (!v) return std::unexpected(CoreError::Damaged);
        state.stored_time = *v;
        break;
      }
    }
  }
  auto rest = tlv::tlv_next(reader);
  if (!rest) return std::unexpected(rest.error());
  return status_if(!*rest, CoreError::Damaged);
}
}  // namespace

std::expected<SyncState, CoreError> read_sync_state(KeyView local_storage_key, Id const& account_id,
                                                    std::span<uint8_t const> file) {
  if (file.size() != SYNC_STATE_SIZE || !has_magic(file, MAGIC_SYNC) || file[4] != 1)
    return std::unexpected(CoreError::DoesNotOpen);
  platform::SecretBuffer<SYNC_STATE_PLAINTEXT> plaintext;
  auto ad = sync_state_ad(account_id);
  auto opened = crypto::aead_open(local_storage_key, ad, file.subspan(5), plaintext.span());
  if (!opened) return std::unexpected(opened.error());
  SyncState state;
  auto status = read_sync_plaintext(state, std::span<uint8_t const>(plaintext.data(), *opened));
  if (!status) return std::unexpected(status.error());
  return state;
}

[[nodiscard]] CoreStatus write_sync_state(SyncState const& state, platform::RandomSource const& random, KeyView local_storage_key,
                           Id const& account_id, std::span<uint8_t, SYNC_STATE_SIZE> out) {
  platform::SecretBuffer<SYNC_STATE_PLAINTEXT> plaintext;
  TlvWriter w(plaintext.span());
  KV_TRY(tlv::tlv_put_bytes(w, 1, state.device_signing_seed.span()));
  KV_TRY(tlv::tlv_put_bytes(w, 2, bytes_of(state.device_certificate_signature)));
  KV_TRY(tlv::tlv_put_bytes(w, 3, state.session_token.span()));
  KV_TRY(tlv::tlv_put_u64(w, 4, state.stored_time));
  std::memcpy(out.data(), MAGIC_SYNC, 4);
  out[4] = 1;
  auto ad = sync_state_ad(account_id);
  auto sealed = crypto::aead_seal(random, local_storage_key, ad, plaintext.span(), out.subspan(5));
  if (!sealed) return std::unexpected(sealed.error());
  return {};
}

#undef KV_TRY

}  // namespace kelvane::store
