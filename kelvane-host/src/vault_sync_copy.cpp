// A sync run's copy of the vault, the write of what the run changed, and the open vault taking
// it in (sync_copy.hpp). Index: the copy · writing the changes · taking them in
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "kelvane/core/health.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/host/sync_copy.hpp"
#include "kelvane/platform/files.hpp"
#include "segment_writer.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

namespace {

// A deletion the server already has: nothing is left to tell it, so it is not kept.
bool server_has_deletion(SyncedRecord const& record) {
  return record.deleted && record.item.revision == record.synced_revision;
}

bool ids_repeat(std::vector<SyncRow> const& rows) {
  std::vector<Id> ids;
  ids.reserve(rows.size());
  for (auto const& row : rows) ids.push_back(row.item_id);
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

}  // namespace

// ---- the copy ----------------------------------------------------------------------------

std::unique_ptr<SyncCopy> Vault::sync_copy() const {
  auto copy = std::make_unique<SyncCopy>();
  copy->vault_instance = instance_;
  copy->folder = folder_;
  copy->account_id = header_.account_id;
  copy->device_id = header_.device_id;
  copy->vault_id = vault_id_;
  copy->vault_key = vault_key_;
  copy->vault_key_epoch = vault_key_epoch_;
  copy->local_storage_key = local_storage_key_;
  copy->account_unlock_key = account_unlock_key_;
  copy->account_signing_seed = keyset_.signing_seed;
  copy->random = random_;
  copy->manifest = manifest_;
  copy->layout = layout_;
  copy->rows.reserve(items_.size() + deletions_.size());
  for (auto const& it : items_) copy->rows.push_back({it.item_id, it.revision, synced_revision(it.item_id).value_or(0), false});
  for (auto const& it : deletions_)
    copy->rows.push_back({it.item_id, it.revision, synced_revision(it.item_id).value_or(0), true});
  copy->item_rows = items_.size();
  copy->every_row_loaded = ids_repeat(copy->rows);
  for (std::size_t row = 0; row < copy->rows.size(); ++row) {
    SyncRow const& r = copy->rows[row];
    if (!copy->every_row_loaded && r.revision == r.synced_revision) continue;
    SyncedRecord& loaded = copy->loaded[row];
    loaded.synced_revision = r.synced_revision;
    loaded.item = row < items_.size() ? items_[row] : deletions_[row - items_.size()];
    loaded.deleted = r.deleted;
  }
  return copy;
}

std::optional<store::SyncState> read_sync_state(SyncCopy const& copy) {
  return detail::read_sync_state_file(copy.folder, copy.local_storage_key.span(), copy.account_id);
}

bool copy_is_current(SyncCopy const& copy) {
  auto on_disk = detail::choose_manifest(copy.folder, copy.local_storage_key.span(), copy.account_id);
  return on_disk && on_disk->counter == copy.manifest.counter;
}

// ---- writing the changes -----------------------------------------------------------------

namespace {

// Segments under half the fill limit are written anew with what changed, so that the small
// segments a few changes leave behind join up instead of piling up.
constexpr std::size_t SMALL_SEGMENT = SEGMENT_FILL_LIMIT / 2;

// Past about twice the segments the vault's entries need, a write packs them all anew (the
// entries as they stand on disk, so no item is sealed again) instead of keeping any.
bool too_scattered(SegmentLayout const& layout) {
  std::size_t bytes = 0;
  for (auto const& place : layout) bytes += place.bytes;
  return layout.size() > 2 * (bytes / SEGMENT_FILL_LIMIT + 1) + 2;
}

class ChangeWriter {
 public:
  ChangeWriter(SyncCopy const& copy, SyncChanges const& changes, detail::SegmentWriter& writer)
      : copy_(copy), changes_(changes), writer_(writer) {}

  // Every row in its order from the full copies: items, then the deletion records still to be
  // told. Used when ids repeat; every row must be there.
  bool write_every_row() {
    std::size_t expected = 0;
    for (auto const& [row, record] : changes_)
      if (row != expected++) return false;
    if (expected < copy_.rows.size()) return false;
    for (auto const& [row, record] : changes_)
      if (!record.deleted && !writer_.add_item(record.item, false, record.synced_revision)) return false;
    for (auto const& [row, record] : changes_)
      if (record.deleted && !emit(record)) return false;
    return true;
  }

  // The segments that hold a changed row are written anew, each changed row where its old entry
  // stood and every other entry as it stands on disk; the rest are kept. Rows new to the vault
  // go last.
  bool write_changed_segments() {
    for (auto const& [row, record] : changes_)
      if (!by_id_.emplace(record.item.item_id, Change{&record, false}).second) return false;  // ids are one a row
    bool const repack_all = too_scattered(copy_.layout);
    for (auto const& place : copy_.layout) {
      auto const changed = [&](Id const& id) { return by_id_.contains(id); };
      bool const any_changed = std::any_of(place.ids.begin(), place.ids.end(), changed);
      bool ok = true;
      if (place.whole && !place.ids.empty() && std::all_of(place.ids.begin(), place.ids.end(), changed))
        ok = emit_in_place_of(place.ids);  // nothing in it stays as it is: no need to read it
      else if (repack_all || !place.whole || place.bytes < SMALL_SEGMENT || any_changed)
        ok = rewrite_segment(place.number);
      else
        ok = writer_.keep(place);
      if (!ok) return false;
    }
    for (auto const& [row, record] : changes_) {
      Change& change = by_id_.at(record.item.item_id);
      if (!change.placed && !emit(record)) return false;
    }
    return true;
  }

 private:
  struct Change {
    SyncedRecord const* record;
    bool placed;
  };

  bool emit(SyncedRecord const& record) {
    if (server_has_deletion(record)) return true;
    return writer_.add_item(record.item, record.deleted, record.synced_revision);
  }

  bool emit_in_place_of(std::vector<Id> const& ids) {
    for (Id const& id : ids) {
      Change& change = by_id_.at(id);
      if (change.placed) continue;
      change.placed = true;
      if (!emit(*change.record)) return false;
    }
    return true;
  }

  bool rewrite_segment(uint32_t number) {
    if (!sealed_.ok() || !plaintext_.ok()) return false;
    auto size = platform::read_file_into(detail::segment_path(copy_.folder, number), sealed_.span());
    if (!size) return false;
    auto length = store::open_segment(copy_.local_storage_key.span(), copy_.account_id, number, sealed_.first(*size),
                                      plaintext_.span());
    if (!length) return false;
    bool ok = true;
    tlv::TlvReader list(plaintext_.first(*length), true);
    while (ok) {
      auto element = tlv::tlv_next(list);
      if (!element) ok = false;
      if (!ok || !*element) break;
      auto entry = store::read_item_entry((*element)->value);
      if (!entry) {
        ok = false;
        break;
      }
      // Left out as they are when the vault opens, and so by every write.
      if (entry->vault_id != copy_.vault_id || (entry->deleted && entry->revision == entry->synced_revision)) continue;
      auto changed = by_id_.find(entry->item_id);
      if (changed == by_id_.end()) {
        ok = writer_.add_entry(*entry);
      } else if (!changed->second.placed) {
        changed->second.placed = true;
        ok = emit(*changed->second.record);
      }
    }
    platform::secure_zero(plaintext_.span().first(*length));
    return ok;
  }

  SyncCopy const& copy_;
  SyncChanges const& changes_;
  detail::SegmentWriter& writer_;
  std::unordered_map<Id, Change, IdHash> by_id_;
  detail::WipedBytes sealed_{store::SEGMENT_MAX_FILE};  // sealed: wiped only because the type is at hand
  detail::WipedBytes plaintext_{store::SEGMENT_MAX_FILE};
};

}  // namespace

std::expected<SyncApplied, UnlockError> write_sync(SyncCopy const& copy, SyncChanges changes,
                                                   store::VaultSyncEntry const& entry) {
  // A copy of an older state would write its manifest into the slot of a newer one.
  if (!copy_is_current(copy)) return detail::damaged();
  store::Manifest entries_from = copy.manifest;
  if (store::manifest_insert(entries_from, entry) != CoreError::Ok) return detail::damaged();
  detail::Sealing const sealing{copy.folder,  copy.local_storage_key.span(), copy.account_id, copy.vault_id,
                                copy.vault_key.span(), copy.vault_key_epoch,      copy.random};
  // Files of this run: unreferenced until the manifest that lists them is on disk.
  detail::SegmentWriter writer(sealing, copy.manifest);
  if (!writer.ready()) return detail::damaged();
  {
    ChangeWriter change_writer(copy, changes, writer);
    if (!(copy.every_row_loaded ? change_writer.write_every_row() : change_writer.write_changed_segments()))
      return detail::damaged();
  }
  auto written = writer.finish(entries_from);
  if (!written) return std::unexpected(written.error());
  SyncApplied applied;
  applied.vault_instance = copy.vault_instance;
  applied.base_counter = copy.manifest.counter;
  applied.rows = copy.rows.size();
  applied.item_rows = copy.item_rows;
  applied.changes = std::move(changes);
  applied.manifest = written->manifest;
  applied.layout = std::move(written->layout);
  return applied;
}

// ---- taking them in ----------------------------------------------------------------------

bool Vault::take_sync(SyncApplied&& applied) {
  std::size_t const item_rows = items_.size();
  if (applied.vault_instance != instance_ || applied.base_counter != manifest_.counter ||
      applied.item_rows != item_rows || applied.rows != item_rows + deletions_.size())
    return false;
  for (auto const& [row, record] : applied.changes) {
    if (row >= applied.rows) break;
    Id const& held = row < item_rows ? items_[row].item_id : deletions_[row - item_rows].item_id;
    if (held != record.item.item_id) return false;
  }

  // As the vault would read its files again: a deletion the server has leaves no synced
  // revision behind.
  for (auto const& [row, record] : applied.changes) revisions_.erase(record.item.item_id);
  for (auto const& [row, record] : applied.changes)
    if (record.synced_revision != 0 && !server_has_deletion(record)) revisions_[record.item.item_id] = record.synced_revision;

  // The lists in the order a whole sync result gives them: items as they stand with the
  // changed ones in their places and the new ones after them; the deletion records of items
  // first, then the others.
  bool reindex_needed = false;
  bool deletions_changed = false;
  std::vector<bool> gone(item_rows, false);
  std::vector<SyncedRecord const*> added;
  for (auto const& [row, record] : applied.changes) {
    if (row < item_rows && !record.deleted) {
      item::Item& held = items_[row];
      reindex_needed = reindex_needed || held.title.as_str() != record.item.title.as_str() ||
                       !health::same_inputs(held, record.item);
      held = record.item;
      continue;
    }
    deletions_changed = deletions_changed || record.deleted || row < applied.rows;
    if (row < item_rows) gone[row] = true;
    if (!record.deleted) added.push_back(&record);
  }
  if (deletions_changed) {
    ItemList deletions;
    for (auto const& [row, record] : applied.changes)
      if (row < item_rows && record.deleted && !server_has_deletion(record)) deletions.push_back(record.item);
    for (std::size_t j = 0; j < deletions_.size(); ++j) {
      auto changed = applied.changes.find(item_rows + j);
      if (changed == applied.changes.end())
        deletions.push_back(deletions_[j]);
      else if (changed->second.deleted && !server_has_deletion(changed->second))
        deletions.push_back(changed->second.item);
    }
    for (auto changed = applied.changes.lower_bound(applied.rows); changed != applied.changes.end(); ++changed)
      if (changed->second.deleted && !server_has_deletion(changed->second)) deletions.push_back(changed->second.item);
    deletions_.swap(deletions);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < item_rows; ++i) {
    if (gone[i]) continue;
    if (kept != i) items_[kept] = items_[i];
    ++kept;
  }
  reindex_needed = reindex_needed || kept != item_rows || !added.empty();
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
  items_.reserve(items_.size() + added.size());
  for (SyncedRecord const* record : added) items_.push_back(record->item);

  manifest_ = applied.manifest;
  layout_ = std::move(applied.layout);
  bool const any_change = !applied.changes.empty();
  applied.changes.clear();  // every item wipes itself
  if (reindex_needed)
    reindex();
  else if (any_change)
    take_new_edition();  // the same order and flags, but what the interface found in the items may differ
  return true;
}

}  // namespace kelvane::host
