// Opening the vault: keys from the account unlock key, the manifest choice, every segment and
// item entry; and the read-only view the interface gets of the open vault.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/memory.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

namespace {

enum class SlotState : uint8_t { Absent, Opened, NotOpen, Unreadable };

struct ManifestSlot {
  SlotState state = SlotState::Absent;
  store::Manifest manifest;
};

ManifestSlot read_manifest_slot(std::filesystem::path const& path, crypto::KeyView local_storage_key,
                                Id const& account_id) {
  ManifestSlot slot;
  auto bytes = platform::read_file(path, store::MANIFEST_SIZE);
  if (!bytes) {
    auto const& error = bytes.error();
    if (error.op == platform::FileOp::Open && error.code == ENOENT)
      slot.state = SlotState::Absent;
    else if (error.op == platform::FileOp::Read && error.code == EFBIG)
      slot.state = SlotState::NotOpen;  // too long to be a manifest: a damaged slot, not a read error
    else
      slot.state = SlotState::Unreadable;
    return slot;
  }
  auto manifest = store::read_manifest(local_storage_key, account_id, *bytes);
  if (!manifest) {
    slot.state = SlotState::NotOpen;
    return slot;
  }
  slot.state = SlotState::Opened;
  slot.manifest = *manifest;
  return slot;
}

// How many entries a segment's plaintext lists; the first pass over it, which lets the pages
// of the items it holds be faulted in at once.
std::size_t count_entries(std::span<uint8_t const> plaintext) {
  tlv::TlvReader list(plaintext, true);
  std::size_t count = 0;
  for (auto element = tlv::tlv_next(list); element && *element; element = tlv::tlv_next(list)) ++count;
  return count;
}

}  // namespace

// The higher counter of the slots that open, A on a tie. A slot that does not open is ignored
// while the other opens (an interrupted write leaves the older one valid), but only two absent
// files make an empty vault: a manifest we could not read may well be the current one.
std::expected<store::Manifest, UnlockError> detail::choose_manifest(std::filesystem::path const& folder,
                                                            crypto::KeyView local_storage_key,
                                                            Id const& account_id) {
  ManifestSlot a = read_manifest_slot(folder / MANIFEST_A_FILE, local_storage_key, account_id);
  ManifestSlot b = read_manifest_slot(folder / MANIFEST_B_FILE, local_storage_key, account_id);
  if (a.state == SlotState::Unreadable || b.state == SlotState::Unreadable) return detail::damaged();
  bool const a_open = a.state == SlotState::Opened;
  bool const b_open = b.state == SlotState::Opened;
  if (a_open && b_open) return b.manifest.counter > a.manifest.counter ? b.manifest : a.manifest;
  if (a_open) return a.manifest;
  if (b_open) return b.manifest;
  if (a.state == SlotState::Absent && b.state == SlotState::Absent) return store::Manifest{};
  return detail::damaged();
}

// Opens every entry of one segment's plaintext that belongs to this vault into its list, and
// notes in `place` the ids it holds and whether it holds anything else.
bool Vault::read_segment_entries(std::span<uint8_t const> plaintext, std::span<uint8_t> record,
                                 SegmentPlace& place) {
  std::size_t const room = items_.capacity() - items_.size();
  platform::prefault(items_.data() + items_.size(),
                     std::min(count_entries(plaintext), room) * sizeof(item::Item));
  tlv::TlvReader list(plaintext, true);
  for (;;) {
    auto element = tlv::tlv_next(list);
    if (!element) return false;
    if (!*element) return true;
    auto entry = store::read_item_entry((*element)->value);
    if (!entry) return false;
    // The server already holds such a deletion; nothing is left to tell it.
    if (entry->vault_id != vault_id_ || (entry->deleted && entry->revision == entry->synced_revision)) {
      place.whole = false;
      continue;
    }
    auto item_key = crypto::open_item_key(vault_key_.span(), entry->item_key_box, vault_id_,
                                          entry->item_id, vault_key_epoch_);
    if (!item_key) return false;
    // A failure drops the vault, and with it this item, which wipes itself.
    item::Item& opened = (entry->deleted ? deletions_ : items_).emplace_back();
    if (!item::open_item_into(opened, item_key->span(), vault_id_, entry->item_id, entry->revision,
                              static_cast<item::ItemKind>(entry->kind), entry->sealed_record, record,
                              item::Work::Zero))
      return false;
    if (entry->synced_revision != 0) revisions_[entry->item_id] = entry->synced_revision;
    place.ids.push_back(entry->item_id);
  }
}

std::string vault_folder_name(Id const& account_id) {
  auto text = b32::encode_id(account_id);
  return std::string(text.data(), 10);
}

std::size_t IdHash::operator()(Id const& id) const {
  // Ids are random, so any eight of their bytes spread evenly.
  uint64_t value;
  std::memcpy(&value, id.data(), sizeof value);
  return static_cast<std::size_t>(value);
}

std::expected<std::unique_ptr<Vault>, UnlockError> Vault::open(std::filesystem::path const& vault_folder,
                                                               crypto::KeyView account_unlock_key,
                                                               platform::RandomSource random) {
  auto files = read_account_files(vault_folder);
  if (!files) return std::unexpected(files.error());
  Id const account_id = files->header.account_id;

  std::unique_ptr<Vault> vault(new (std::nothrow) Vault());
  if (!vault) return detail::damaged();
  auto keyset = crypto::open_keyset(account_unlock_key, account_id, files->keys.keyset_record);
  if (!keyset) return detail::damaged();
  vault->keyset_ = *keyset;
  vault->local_storage_key_ = crypto::derive_local_storage_key(account_unlock_key, account_id);

  store::VaultKeyEntry const* entry = nullptr;
  for (auto const& slot : files->keys.slots)
    if (slot) {
      entry = &*slot;
      break;
    }
  if (entry == nullptr) return detail::damaged();
  auto vault_key = crypto::open_vault_key(vault->keyset_.x25519, entry->vault_key_box, entry->vault_id, account_id,
                                          entry->key_epoch);
  if (!vault_key) return detail::damaged();
  vault->vault_id_ = entry->vault_id;
  vault->vault_key_box_ = entry->vault_key_box;
  vault->vault_key_epoch_ = entry->key_epoch;
  vault->vault_key_ = *vault_key;

  auto manifest = detail::choose_manifest(vault_folder, vault->local_storage_key_.span(), account_id);
  if (!manifest) return std::unexpected(manifest.error());
  vault->manifest_ = *manifest;

  // A segment holds at most this many entries, so the item list is reserved once, with room
  // for the saves to come, and every item is opened straight into its place in it. Reserved
  // room that is never written costs address space only.
  auto const numbers = store::manifest_segments(vault->manifest_);
  std::size_t const most_per_segment =
      store::SEGMENT_MAX_FILE / store::item_entry_size(item::SEALED_OVERHEAD + item::SIZE_BUCKETS[0], false) + 1;
  std::size_t const most_entries = numbers.size() * most_per_segment;
  vault->items_.reserve(most_entries + most_entries / 8 + 64);
  vault->layout_.reserve(numbers.size());

  // One buffer of each kind serves every segment and every record; the sealed file needs no wipe.
  std::vector<uint8_t> sealed(store::SEGMENT_MAX_FILE);
  detail::WipedBytes segment(store::SEGMENT_MAX_FILE);
  detail::WipedBytes record(item::MAX_RECORD);
  if (!segment.ok() || !record.ok()) return detail::damaged();
  for (uint32_t number : numbers) {
    auto size = platform::read_file_into(detail::segment_path(vault_folder, number), sealed);
    if (!size) return detail::damaged();
    auto length = store::open_segment(vault->local_storage_key_.span(), account_id, number,
                                      std::span<uint8_t const>(sealed.data(), *size), segment.span());
    if (!length) return detail::damaged();
    SegmentPlace& place = vault->layout_.emplace_back();
    place.number = number;
    place.bytes = *length;
    if (!vault->read_segment_entries(segment.first(*length), record.span(), place)) return detail::damaged();
  }

  vault->health_key_ = detail::derive_health_key(vault->vault_key_.span(), account_id);
  vault->folder_ = vault_folder;
  vault->header_ = files->header;
  std::copy(account_unlock_key.begin(), account_unlock_key.end(), vault->account_unlock_key_.data());
  vault->secret_key_ = files->secret_key;
  vault->keyset_record_ = files->keys.keyset_record;
  vault->random_ = random;
  vault->reindex();
  return vault;
}

// Only tells open vaults apart within this process; nothing else reads it.
Vault::Vault() {
  static std::atomic<uint64_t> opened{0};
  instance_ = ++opened;
}

Vault::~Vault() = default;

health::HealthFlags Vault::health_flags(std::size_t index) const {
  return index < flags_.size() ? flags_[index] : health::HealthFlags{};
}

std::optional<uint64_t> Vault::synced_revision(Id const& item_id) const {
  auto found = revisions_.find(item_id);
  if (found == revisions_.end()) return std::nullopt;
  return found->second;
}

ItemSource Vault::item_source() const {
  return ItemSource{
      [](void const* v) { return static_cast<Vault const*>(v)->len(); },
      [](void const* v, std::size_t i) -> item::Item const& { return static_cast<Vault const*>(v)->item(i); },
      [](void const* v, std::size_t i) { return static_cast<Vault const*>(v)->health_flags(i); },
      [](void const* v) { return static_cast<Vault const*>(v)->health_summary(); },
      this,
      [](void const* v) { return static_cast<Vault const*>(v)->edition(); },
      [](void const* v) { return &static_cast<Vault const*>(v)->search_column(); }};
}

}  // namespace kelvane::host
