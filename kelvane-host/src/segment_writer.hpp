// Writing the next manifest and the new segment files it lists: every write goes through here,
// a whole one (every entry sealed afresh) and one that keeps the segments nothing changed in.
//
// The order is what makes a write crash-safe: the new segment files first, under numbers no
// live manifest lists, each flushed, renamed into place and its folder flushed; then the
// manifest into the slot that does not hold the current one; only then are the segments the
// current manifest lists and the new one does not deleted. A kept segment is listed by both.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/random.hpp"
#include "vault_files.hpp"

namespace kelvane::host::detail {

// What one vault's segments and manifests are sealed with, and where they go.
struct Sealing {
  std::filesystem::path folder;
  crypto::KeyView local_storage_key;
  Id account_id{};
  Id vault_id{};
  crypto::KeyView vault_key;
  uint32_t vault_key_epoch = 0;
  platform::RandomSource random{};
};

class SegmentFiles;

// Entries and kept segments go in in the order the new manifest lists them. A writer that is
// dropped before finish() takes its files away again.
class SegmentWriter {
 public:
  SegmentWriter(Sealing const& sealing, store::Manifest const& current);
  ~SegmentWriter();
  SegmentWriter(SegmentWriter const&) = delete;
  SegmentWriter& operator=(SegmentWriter const&) = delete;

  // False when the work buffers could not be had.
  bool ready() const;
  // Seals an item or deletion record and its item key afresh and adds its entry. Refuses an
  // item of another vault: neither its record nor its item key would open here.
  [[nodiscard]] bool add_item(item::Item const& item, bool deleted, uint64_t synced_revision);
  // Adds an entry read from a current segment as it stands: its sealed record and item-key box
  // are the bytes on disk, which open as they did.
  [[nodiscard]] bool add_entry(store::ItemEntry const& entry);
  // Lists a segment of the current manifest as it is, after what was added before it.
  [[nodiscard]] bool keep(SegmentPlace const& place);
  // Closes the last new segment, writes the manifest with the sync entries of `entries_from`
  // and removes the segments no longer listed. On failure nothing this write made stays,
  // except where the new manifest may be on disk (spent_next_segment()).
  [[nodiscard]] std::expected<WrittenState, UnlockError> finish(store::Manifest const& entries_from);
  // After a failed finish: the next segment number a later write must start from, when the new
  // manifest may be what the next open reads, so that its segments are never overwritten.
  std::optional<uint32_t> spent_next_segment() const { return spent_; }

 private:
  [[nodiscard]] bool add(store::ItemEntry const& entry);
  [[nodiscard]] bool close_segment();

  Sealing const& sealing_;
  store::Manifest const& current_;
  store::Manifest next_;
  WrittenState written_;
  uint32_t first_ = 0;      // the number of this write's first new segment
  uint32_t new_count_ = 0;  // new segments so far
  SegmentPlace open_;       // the segment being filled
  // Zero when made and after every record, so each seal wipes only what it wrote.
  WipedBytes record_work_;
  WipedBytes plaintext_;
  std::vector<uint8_t> sealed_record_;  // sealed data needs no wipe
  std::vector<uint8_t> sealed_segment_;
  // Two nonces per entry: drawn from the system in batches, not one call each.
  platform::BatchedRandom batch_;
  platform::RandomSource random_;
  std::unique_ptr<SegmentFiles> files_;
  tlv::TlvWriter segment_;
  bool finished_ = false;
  std::optional<uint32_t> spent_;
};

}  // namespace kelvane::host::detail
