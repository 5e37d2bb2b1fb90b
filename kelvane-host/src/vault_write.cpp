// Writing the vault and the changes that go through it: saving and deleting an item.
//
// A write seals every item and deletion record afresh, packs the entries into new segment
// files, writes the next manifest into the other slot, and only then deletes the segments of
// the previous manifest. Segment numbers are handed out once: the new manifest's next number
// is the first one used plus the segments written, so the next write can never overwrite a
// segment the manifest on disk lists.
#include <algorithm>
#include <array>
#include <vector>

#include "kelvane/core/tlv.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/files.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

namespace {

constexpr uint32_t SEGMENT_NAME_MASK = 0xFFFFFF;  // a file name holds the low 24 bits

bool same_segment_name(uint32_t a, uint32_t b) { return (a & SEGMENT_NAME_MASK) == (b & SEGMENT_NAME_MASK); }

bool lists_segment_name(store::Manifest const& manifest, uint32_t number) {
  auto listed = store::manifest_segments(manifest);
  return std::any_of(listed.begin(), listed.end(), [&](uint32_t n) { return same_segment_name(n, number); });
}

uint64_t synced_in(RevisionMap const& revisions, Id const& item_id) {
  auto found = revisions.find(item_id);
  return found == revisions.end() ? 0 : found->second;
}

void remove_all(std::vector<std::filesystem::path> const& paths) {
  static_cast<void>(platform::remove_files(paths));
}

// The segment files of one write, each replaced as an atomic write replaces a file: written to
// its temporary file, flushed, renamed into place, its folder flushed. The temporary files of a
// group are all written before they are flushed, and flushed together, so the disk takes the
// group's data at once instead of one flush waiting for the next write; the group is then
// renamed and its folder flushed.
class SegmentFiles {
 public:
  explicit SegmentFiles(std::filesystem::path const& folder) : folder_(folder) {}
  // A write that stops before its files are renamed into place takes their temporary files
  // away again; a file already in place is the caller's to remove (written()).
  ~SegmentFiles() {
    for (auto& pending : pending_) {
      static_cast<void>(platform::close_file(pending.file));
      static_cast<void>(platform::remove_file(pending.temp));
    }
  }
  SegmentFiles(SegmentFiles const&) = delete;
  SegmentFiles& operator=(SegmentFiles const&) = delete;

  [[nodiscard]] bool add(std::filesystem::path const& target, std::span<uint8_t const> bytes) {
    std::filesystem::path temp = temp_path_for(target);
    auto file = platform::create_file(temp, platform::Create::Truncate);
    if (!file || !platform::write_all(*file, bytes)) return false;
    pending_.push_back(Pending{target, std::move(temp), std::move(*file)});
    return pending_.size() < GROUP || publish();
  }

  [[nodiscard]] bool finish() { return publish(); }

  // Every file this write renamed, or tried to rename, into place.
  std::vector<std::filesystem::path> const& written() const { return written_; }

 private:
  // Open descriptors stay far below the usual limit of 1024.
  static constexpr std::size_t GROUP = 32;

  struct Pending {
    std::filesystem::path target;
    std::filesystem::path temp;
    platform::File file;
  };

  bool publish() {
    std::vector<platform::File*> files;
    for (auto& pending : pending_) files.push_back(&pending.file);
    if (!platform::sync_files(files)) return false;
    for (auto& pending : pending_)
      if (!platform::close_file(pending.file)) return false;
    for (auto& pending : pending_) {
      // Listed before the rename: one that fails after the rename still leaves the file.
      written_.push_back(pending.target);
      if (!platform::rename_file(pending.temp, pending.target)) return false;
    }
    // Each renamed file's folder entry is flushed before the manifest may name it. The flushes
    // run together after the group's renames: the first takes every rename of the group to the
    // disk at once and the others find the entries there, where a flush after every rename
    // waited on the disk each time.
    std::vector<std::filesystem::path> const folders(pending_.size(), folder_);
    if (!platform::sync_folders(folders)) return false;
    pending_.clear();
    return true;
  }

  std::filesystem::path folder_;
  std::vector<Pending> pending_;
  std::vector<std::filesystem::path> written_;
};

}  // namespace

std::expected<store::Manifest, UnlockError> Vault::write_state(ItemsToWrite items,
                                                               std::span<item::Item const> deletions,
                                                               RevisionMap const& revisions,
                                                               store::Manifest const& entries_from) {
  store::Manifest next;
  next.entries = entries_from.entries;
  next.counter = manifest_.counter + 1;
  uint32_t const first = manifest_.next_segment;
  next.next_segment = first;

  // Zero when made and after every record, so each seal wipes only what it wrote.
  detail::WipedBytes record_work(item::MAX_RECORD);
  detail::WipedBytes plaintext(store::SEGMENT_MAX_FILE);
  std::vector<uint8_t> sealed_record(item::MAX_SEALED);  // sealed data needs no wipe
  std::vector<uint8_t> sealed_segment(store::SEGMENT_MAX_FILE);
  if (!record_work.ok() || !plaintext.ok()) return detail::damaged();
  // Two nonces per entry: drawn from the system in batches, not one call each.
  platform::BatchedRandom batch(random_);
  platform::RandomSource const random = batch.source();

  // Files of this run: unreferenced until the manifest that lists them is on disk.
  SegmentFiles files(folder_);
  tlv::TlvWriter segment(plaintext.span(), true);

  auto close_segment = [&]() -> bool {
    if (next.segment_count == store::MAX_SEGMENTS) return false;
    uint32_t const number = first + next.segment_count;
    // Past 2^24 names repeat; a name the current manifest lists must never be overwritten.
    if (lists_segment_name(manifest_, number)) return false;
    auto length = tlv::tlv_finish(segment);
    if (!length) return false;
    auto sealed = store::seal_segment(random, local_storage_key_.span(), header_.account_id, number,
                                      plaintext.first(*length), sealed_segment);
    platform::secure_zero(plaintext.span().first(*length));
    segment = tlv::TlvWriter(plaintext.span(), true);
    if (!sealed) return false;
    if (!files.add(detail::segment_path(folder_, number), std::span<uint8_t const>(sealed_segment.data(), *sealed)))
      return false;
    next.segments[next.segment_count++] = number;
    return true;
  };

  auto add_entry = [&](item::Item const& it, bool deleted) -> bool {
    // The entry, the item-key box and the record must all name this vault, or the record
    // would not open again.
    if (it.vault_id != vault_id_) return false;
    auto sealed = item::seal_item(it, random, record_work.span(), sealed_record, item::Work::Zero);
    if (!sealed) return false;
    auto key_box = crypto::seal_item_key(random, vault_key_.span(), it.item_key.span(), vault_id_, it.item_id,
                                         vault_key_epoch_);
    if (!key_box) return false;
    store::ItemEntry entry;
    entry.sealed_record = std::span<uint8_t const>(sealed_record.data(), *sealed);
    entry.vault_id = vault_id_;
    entry.item_id = it.item_id;
    entry.revision = it.revision;
    entry.item_key_box = *key_box;
    entry.synced_revision = synced_in(revisions, it.item_id);
    entry.kind = static_cast<uint16_t>(it.kind);
    entry.deleted = deleted;
    std::size_t const size = store::item_entry_size(*sealed, entry.synced_revision != 0);
    if (closes_segment(segment.position, size) && !close_segment()) return false;
    return store::write_item_entry(entry, segment) == CoreError::Ok;
  };

  bool ok = true;
  for (auto const& it : items.list)
    if (ok && !(items.left_out != nullptr && it.item_id == *items.left_out)) ok = add_entry(it, false);
  if (ok && items.added != nullptr) ok = add_entry(*items.added, false);
  for (auto const& it : deletions)
    if (ok) ok = add_entry(it, true);
  if (ok && segment.position > 0) ok = close_segment();
  if (ok) ok = files.finish();
  auto const& written = files.written();
  if (!ok) {
    remove_all(written);
    return detail::damaged();
  }
  next.next_segment = first + next.segment_count;

  std::array<uint8_t, store::MANIFEST_SIZE> manifest_bytes{};
  if (store::write_manifest(next, random, local_storage_key_.span(), header_.account_id, manifest_bytes) !=
      CoreError::Ok) {
    remove_all(written);
    return detail::damaged();
  }
  auto const manifest_file = detail::manifest_path(folder_, next.counter);
  if (auto stored = write_atomic(manifest_file, manifest_bytes); !stored) {
    if (stored.error().op != platform::FileOp::SyncDir) {
      remove_all(written);  // the slot still holds what it held
      return detail::damaged();
    }
    // The manifest was renamed into place but its folder entry may not be on disk. Take it
    // out again so the current manifest stays the newest; only then are this run's segments
    // free to go. When that fails too, the new manifest may be what the next open reads, so
    // its segments stay and their numbers are never handed out again.
    if (platform::remove_file(manifest_file) && platform::sync_folder(folder_))
      remove_all(written);
    else
      manifest_.next_segment = next.next_segment;
    return detail::damaged();
  }

  std::vector<std::filesystem::path> unlisted;
  for (uint32_t number : store::manifest_segments(manifest_))
    if (!lists_segment_name(next, number)) unlisted.push_back(detail::segment_path(folder_, number));
  remove_all(unlisted);
  return next;
}

std::expected<void, UnlockError> Vault::write(ItemsToWrite items) {
  auto next = write_state(items, deletions_, revisions_, manifest_);
  if (!next) return std::unexpected(next.error());
  manifest_ = *next;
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
  manifest_ = *next;
  items_.erase(std::remove_if(items_.begin(), items_.end(), same), items_.end());
  deletions_.swap(records);
  reindex();
  return {};
}

}  // namespace kelvane::host
