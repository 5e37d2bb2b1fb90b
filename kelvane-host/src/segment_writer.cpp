// The next manifest and its new segment files (segment_writer.hpp).
#include "segment_writer.hpp"

#include <algorithm>
#include <array>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::host::detail {

namespace {

constexpr uint32_t SEGMENT_NAME_MASK = 0xFFFFFF;  // a file name holds the low 24 bits

bool same_segment_name(uint32_t a, uint32_t b) { return (a & SEGMENT_NAME_MASK) == (b & SEGMENT_NAME_MASK); }

bool lists_segment_name(store::Manifest const& manifest, uint32_t number) {
  auto listed = store::manifest_segments(manifest);
  return std::any_of(listed.begin(), listed.end(), [&](uint32_t n) { return same_segment_name(n, number); });
}

void remove_all(std::vector<std::filesystem::path> const& paths) {
  static_cast<void>(platform::remove_files(paths));
}

}  // namespace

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

SegmentWriter::SegmentWriter(Sealing const& sealing, store::Manifest const& current)
    : sealing_(sealing),
      current_(current),
      first_(current.next_segment),
      record_work_(item::MAX_RECORD),
      plaintext_(store::SEGMENT_MAX_FILE),
      sealed_record_(item::MAX_SEALED),
      sealed_segment_(store::SEGMENT_MAX_FILE),
      batch_(sealing.random),
      random_(batch_.source()),
      files_(std::make_unique<SegmentFiles>(sealing.folder)),
      segment_(plaintext_.span(), true) {
  next_.counter = current.counter + 1;
  next_.next_segment = first_;
}

SegmentWriter::~SegmentWriter() {
  if (!finished_) remove_all(files_->written());
}

bool SegmentWriter::ready() const { return record_work_.ok() && plaintext_.ok(); }

bool SegmentWriter::close_segment() {
  if (next_.segment_count == store::MAX_SEGMENTS) return false;
  uint32_t const number = first_ + new_count_;
  // Past 2^24 names repeat; a name the current manifest lists must never be overwritten.
  if (lists_segment_name(current_, number)) return false;
  auto length = tlv::tlv_finish(segment_);
  if (!length) return false;
  auto sealed = store::seal_segment(random_, sealing_.local_storage_key, sealing_.account_id, number,
                                    plaintext_.first(*length), sealed_segment_);
  platform::secure_zero(plaintext_.span().first(*length));
  segment_ = tlv::TlvWriter(plaintext_.span(), true);
  if (!sealed) return false;
  if (!files_->add(segment_path(sealing_.folder, number), std::span<uint8_t const>(sealed_segment_.data(), *sealed)))
    return false;
  ++new_count_;
  next_.segments[next_.segment_count++] = number;
  open_.number = number;
  open_.bytes = *length;
  written_.layout.push_back(std::move(open_));
  open_ = SegmentPlace{};
  return true;
}

bool SegmentWriter::add(store::ItemEntry const& entry) {
  std::size_t const size = store::item_entry_size(entry.sealed_record.size(), entry.synced_revision != 0);
  if (closes_segment(segment_.position, size) && !close_segment()) return false;
  if (!store::write_item_entry(entry, segment_)) return false;
  open_.ids.push_back(entry.item_id);
  return true;
}

bool SegmentWriter::add_item(item::Item const& it, bool deleted, uint64_t synced_revision) {
  // The entry, the item-key box and the record must all name this vault, or the record would
  // not open again.
  if (it.vault_id != sealing_.vault_id) return false;
  auto sealed = item::seal_item(it, random_, record_work_.span(), sealed_record_, item::Work::Zero);
  if (!sealed) return false;
  auto key_box = crypto::seal_item_key(random_, sealing_.vault_key, it.item_key.span(), sealing_.vault_id, it.item_id,
                                       sealing_.vault_key_epoch);
  if (!key_box) return false;
  store::ItemEntry entry;
  entry.sealed_record = std::span<uint8_t const>(sealed_record_.data(), *sealed);
  entry.vault_id = sealing_.vault_id;
  entry.item_id = it.item_id;
  entry.revision = it.revision;
  entry.item_key_box = *key_box;
  entry.synced_revision = synced_revision;
  entry.kind = static_cast<uint16_t>(it.kind);
  entry.deleted = deleted;
  return add(entry);
}

bool SegmentWriter::add_entry(store::ItemEntry const& entry) {
  if (entry.vault_id != sealing_.vault_id) return false;
  return add(entry);
}

bool SegmentWriter::keep(SegmentPlace const& place) {
  // What was added before it goes into a segment of its own, so the order holds.
  if (segment_.position > 0 && !close_segment()) return false;
  if (next_.segment_count == store::MAX_SEGMENTS) return false;
  next_.segments[next_.segment_count++] = place.number;
  written_.layout.push_back(place);
  return true;
}

std::expected<WrittenState, UnlockError> SegmentWriter::finish(store::Manifest const& entries_from) {
  finished_ = true;
  bool const ok = (segment_.position == 0 || close_segment()) && files_->finish();
  auto const& written = files_->written();
  if (!ok) {
    remove_all(written);
    return damaged();
  }
  next_.entries = entries_from.entries;
  next_.next_segment = first_ + new_count_;

  std::array<uint8_t, store::MANIFEST_SIZE> manifest_bytes{};
  if (!store::write_manifest(next_, random_, sealing_.local_storage_key, sealing_.account_id, manifest_bytes)) {
    remove_all(written);
    return damaged();
  }
  auto const manifest_file = manifest_path(sealing_.folder, next_.counter);
  if (auto stored = write_atomic(manifest_file, manifest_bytes); !stored) {
    if (stored.error().op != platform::FileOp::SyncDir) {
      remove_all(written);  // the slot still holds what it held
      return damaged();
    }
    // The manifest was renamed into place but its folder entry may not be on disk. Take it
    // out again so the current manifest stays the newest; only then are this run's segments
    // free to go. When that fails too, the new manifest may be what the next open reads, so
    // its segments stay and their numbers are never handed out again.
    if (platform::remove_file(manifest_file) && platform::sync_folder(sealing_.folder))
      remove_all(written);
    else
      spent_ = next_.next_segment;
    return damaged();
  }

  std::vector<std::filesystem::path> unlisted;
  for (uint32_t number : store::manifest_segments(current_))
    if (!lists_segment_name(next_, number)) unlisted.push_back(segment_path(sealing_.folder, number));
  remove_all(unlisted);
  written_.manifest = next_;
  return std::move(written_);
}

}  // namespace kelvane::host::detail
