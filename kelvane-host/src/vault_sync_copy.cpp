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

// One changed or added row as the write sees it.
struct Row {
  item::Item const* item;
  uint64_t synced_revision;
  bool deleted;
  bool placed;
};

// A deletion the server already has: nothing is left to tell it, so it is not kept.
bool server_has_deletion(Row const& row) { return row.deleted && row.item->revision == row.synced_revision; }

class ChangeWriter {
 public:
  ChangeWriter(SyncCopy const& copy, SyncChanges const& changes, detail::SegmentWriter& writer)
      : copy_(copy), writer_(writer) {
    rows_.reserve(changes.changed.size() + changes.added.size());
    for (auto const& [number, record] : changes.changed)
      rows_.push_back({&record.item, record.synced_revision, record.deleted, false});
    for (std::size_t i = 0; i < changes.added.size(); ++i)
      rows_.push_back({&changes.added[i], changes.added_rows[i].synced_revision, changes.added_rows[i].deleted, false});
    changed_count_ = changes.changed.size();
    every_changed_row_ = !changes.changed.empty() && changes.changed.begin()->first == 0 &&
                         changes.changed.rbegin()->first + 1 == changes.changed.size();
  }

  // Every row in its order from the full copies: items, then the deletion records still to be
  // told. Used when ids repeat; every row of the copy must be there.
  bool write_every_row() {
    if (changed_count_ != copy_.rows.size() || (changed_count_ > 0 && !every_changed_row_)) return false;
    for (Row& row : rows_)
      if (!row.deleted && !emit(row)) return false;
    for (Row& row : rows_)
      if (row.deleted && !emit(row)) return false;
    return true;
  }

  // The segments that hold a changed row are written anew, each changed row where its old entry
  // stood and every other entry as it stands on disk; the rest are kept. Added rows go last.
  bool write_changed_segments() {
    for (Row& row : rows_)
      if (!by_id_.emplace(row.item->item_id, &row).second) return false;  // ids are one a row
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
    for (Row& row : rows_)
      if (!row.placed && !emit(row)) return false;
    return true;
  }

 private:
  bool emit(Row& row) {
    row.placed = true;
    if (server_has_deletion(row)) return true;
    return writer_.add_item(*row.item, row.deleted, row.synced_revision);
  }

  bool emit_in_place_of(std::vector<Id> const& ids) {
    for (Id const& id : ids) {
      Row& row = *by_id_.at(id);
      if (!row.placed && !emit(row)) return false;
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
      if (changed == by_id_.end())
        ok = writer_.add_entry(*entry);
      else if (!changed->second->placed)
        ok = emit(*changed->second);
    }
    platform::secure_zero(plaintext_.span().first(*length));
    return ok;
  }

  SyncCopy const& copy_;
  detail::SegmentWriter& writer_;
  std::vector<Row> rows_;  // the changed rows in their order, then the added ones
  std::size_t changed_count_ = 0;
  bool every_changed_row_ = false;
  std::unordered_map<Id, Row*, IdHash> by_id_;
  detail::WipedBytes sealed_{store::SEGMENT_MAX_FILE};  // sealed: wiped only because the type is at hand
  detail::WipedBytes plaintext_{store::SEGMENT_MAX_FILE};
};

}  // namespace

std::expected<SyncApplied, UnlockError> write_sync(SyncCopy const& copy, SyncChanges changes,
                                                   store::VaultSyncEntry const& entry) {
  // A copy of an older state would write its manifest into the slot of a newer one.
  if (!copy_is_current(copy)) return detail::damaged();
  store::Manifest entries_from = copy.manifest;
  if (!store::manifest_insert(entries_from, entry)) return detail::damaged();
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
  ChangedRows& changed = applied.changes.changed;
  ItemList& added = applied.changes.added;
  std::vector<AddedRow> const& added_rows = applied.changes.added_rows;
  if (applied.vault_instance != instance_ || applied.base_counter != manifest_.counter ||
      applied.item_rows != item_rows || applied.rows != item_rows + deletions_.size() ||
      added.size() != added_rows.size() || (!changed.empty() && changed.rbegin()->first >= applied.rows))
    return false;
  for (auto const& [row, record] : changed) {
    Id const& held = row < item_rows ? items_[row].item_id : deletions_[row - item_rows].item_id;
    if (held != record.item.item_id) return false;
  }

  // As the vault would read its files again: a deletion the server has leaves no synced
  // revision behind.
  auto const kept_deletion = [](item::Item const& item, uint64_t synced, bool deleted) {
    return deleted && item.revision != synced;
  };
  for (auto const& [row, record] : changed) revisions_.erase(record.item.item_id);
  for (auto const& [row, record] : changed)
    if (record.synced_revision != 0 && !server_has_deletion(record)) revisions_[record.item.item_id] = record.synced_revision;
  for (std::size_t i = 0; i < added.size(); ++i) {
    bool const server_has = added_rows[i].deleted && added[i].revision == added_rows[i].synced_revision;
    if (added_rows[i].synced_revision != 0 && !server_has)
      revisions_[added[i].item_id] = added_rows[i].synced_revision;
    else
      revisions_.erase(added[i].item_id);
  }

  // The lists in the order a whole sync result gives them: items as they stand with the
  // changed ones in their places, then the deletion records that became items, then the added
  // ones; the deletion records of items first, then the others, then the added ones.
  // A new title or row changes the order (the whole index is made again); a change of what the
  // health check reads alone leaves the order as it is and needs only the check.
  bool reindex_needed = !added.empty();
  std::vector<std::size_t> in_place;  // rows changed where they stand
  bool health_changed = false;
  bool const added_deletions = std::any_of(added_rows.begin(), added_rows.end(), [](AddedRow r) { return r.deleted; });
  bool deletions_changed = added_deletions;
  std::vector<bool> gone(item_rows, false);
  std::vector<item::Item const*> undeleted;
  for (auto const& [row, record] : changed) {
    if (row < item_rows && !record.deleted) {
      item::Item& held = items_[row];
      reindex_needed = reindex_needed || held.title.as_str() != record.item.title.as_str();
      health_changed = health_changed || !health::same_inputs(held, record.item);
      in_place.push_back(row);
      held = record.item;
      continue;
    }
    deletions_changed = true;
    if (row < item_rows) gone[row] = true;
    if (!record.deleted) undeleted.push_back(&record.item);
  }
  if (deletions_changed) {
    ItemList deletions;
    for (auto const& [row, record] : changed)
      if (row < item_rows && kept_deletion(record.item, record.synced_revision, record.deleted))
        deletions.push_back(record.item);
    for (std::size_t j = 0; j < deletions_.size(); ++j) {
      auto found = changed.find(item_rows + j);
      if (found == changed.end())
        deletions.push_back(deletions_[j]);
      else if (kept_deletion(found->second.item, found->second.synced_revision, found->second.deleted))
        deletions.push_back(found->second.item);
    }
    for (std::size_t i = 0; i < added.size(); ++i)
      if (kept_deletion(added[i], added_rows[i].synced_revision, added_rows[i].deleted)) deletions.push_back(added[i]);
    deletions_.swap(deletions);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < item_rows; ++i) {
    if (gone[i]) continue;
    if (kept != i) items_[kept] = items_[i];
    ++kept;
  }
  reindex_needed = reindex_needed || kept != item_rows || !undeleted.empty();
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
  bool const take_whole_list = items_.empty() && undeleted.empty() && !added_deletions;
  if (take_whole_list) {
    items_.swap(added);  // a vault that held no items takes the pulled ones as they are
  } else {
    items_.reserve(items_.size() + undeleted.size() + added.size());
    for (item::Item const* item : undeleted) items_.push_back(*item);
    for (std::size_t i = 0; i < added.size(); ++i)
      if (!added_rows[i].deleted) items_.push_back(added[i]);
  }

  manifest_ = applied.manifest;
  layout_ = std::move(applied.layout);
  bool const any_change = !changed.empty() || !added_rows.empty();
  changed.clear();  // every item wipes itself
  added.clear();
  if (reindex_needed)
    reindex();
  else if (health_changed)
    recheck_health(in_place);
  else if (any_change)
    take_new_edition(in_place);  // the same order and flags, but what the interface found in the items may differ
  return true;
}

}  // namespace kelvane::host
