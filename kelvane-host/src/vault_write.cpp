// Writing the vault and the changes that go through it: saving and deleting an item.
//
// A write seals every item and deletion record afresh, packs the entries into new segment
// files, writes the next manifest into the other slot, and only then deletes the segments of
// the previous manifest (segment_writer.hpp). Segment numbers are handed out once: the new
// manifest's next number is the first one used plus the segments written, so the next write
// can never overwrite a segment the manifest on disk lists.
#include <algorithm>
#include <array>
#include <vector>

#include "kelvane/core/tlv.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/files.hpp"
#include "segment_writer.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

namespace {

uint64_t synced_in(RevisionMap const& revisions, Id const& item_id) {
  auto found = revisions.find(item_id);
  return found == revisions.end() ? 0 : found->second;
}

}  // namespace

detail::Sealing Vault::sealing() const {
  return detail::Sealing{folder_, local_storage_key_.span(), header_.account_id, vault_id_, vault_key_.span(),
                         vault_key_epoch_, random_};
}

void Vault::take_written(WrittenState&& written) {
  manifest_ = written.manifest;
  layout_ = std::move(written.layout);
}

std::expected<WrittenState, UnlockError> Vault::write_state(ItemsToWrite items, std::span<item::Item const> deletions,
                                                            RevisionMap const& revisions,
                                                            store::Manifest const& entries_from) {
  detail::Sealing const sealing = this->sealing();
  // Files of this run: unreferenced until the manifest that lists them is on disk.
  detail::SegmentWriter writer(sealing, manifest_);
  if (!writer.ready()) return detail::damaged();
  bool ok = true;
  for (auto const& it : items.list)
    if (ok && !(items.left_out != nullptr && it.item_id == *items.left_out))
      ok = writer.add_item(it, false, synced_in(revisions, it.item_id));
  if (ok && items.added != nullptr) ok = writer.add_item(*items.added, false, synced_in(revisions, items.added->item_id));
  for (auto const& it : deletions)
    if (ok) ok = writer.add_item(it, true, synced_in(revisions, it.item_id));
  if (!ok) return detail::damaged();
  auto written = writer.finish(entries_from);
  if (!written && writer.spent_next_segment()) manifest_.next_segment = *writer.spent_next_segment();
  return written;
}

std::expected<void, UnlockError> Vault::write(ItemsToWrite items) {
  auto next = write_state(items, deletions_, revisions_, manifest_);
  if (!next) return std::unexpected(next.error());
  take_written(std::move(*next));
  return {};
}

void Vault::make_room_for_one() {
  // Growing moves every item; doing it before the write keeps a failed save from changing the
  // list, and growing by half keeps it rare.
  if (items_.size() == items_.capacity()) items_.reserve(items_.size() + items_.size() / 2 + 16);
}

std::expected<Id, SaveRefused> Vault::save_item(item::Item item) {
  Id const came_with_vault = item.vault_id;
  uint64_t const came_with_revision = item.revision;
  item.vault_id = vault_id_;
  auto synced = synced_revision(item.item_id);
  // Edits between two sync runs keep one revision: the one the server will get next.
  item.revision = synced ? *synced + 1 : 1;

  // The list on disk: every other item in its order, then the saved one.
  make_room_for_one();
  if (auto written = write({items_, &item.item_id, &item}); !written) {
    item.vault_id = came_with_vault;
    item.revision = came_with_revision;
    return std::unexpected(SaveRefused{written.error(), item});
  }
  // In memory the saved item takes its old version's place (the sort puts it where it
  // belongs); older versions of the same id beyond the first go, each wiping itself.
  auto same = [&](item::Item const& it) { return it.item_id == item.item_id; };
  auto first = std::find_if(items_.begin(), items_.end(), same);
  if (first == items_.end()) {
    items_.push_back(item);
  } else {
    *first = item;
    items_.erase(std::remove_if(first + 1, items_.end(), same), items_.end());
  }
  reindex();
  return item.item_id;
}

std::expected<void, UnlockError> Vault::delete_item(Id const& item_id) {
  auto same = [&](item::Item const& it) { return it.item_id == item_id; };
  // Should the id be there twice, the record is made from its last version.
  auto deleted = std::find_if(items_.rbegin(), items_.rend(), same);

  ItemList records;
  records.reserve(deletions_.size() + 1);
  auto synced = synced_revision(item_id);
  bool const leaves_record = deleted != items_.rend() && synced.has_value();
  for (auto const& it : deletions_)
    if (!(leaves_record && it.item_id == item_id)) records.push_back(it);
  // Only an item the server has needs telling that it is gone.
  if (leaves_record) {
    records.push_back(*deleted);
    records.back().revision = *synced + 1;
  }

  auto next = write_state({items_, &item_id, nullptr}, records, revisions_, manifest_);
  if (!next) return std::unexpected(next.error());
  take_written(std::move(*next));
  items_.erase(std::remove_if(items_.begin(), items_.end(), same), items_.end());
  deletions_.swap(records);
  reindex();
  return {};
}

}  // namespace kelvane::host
