// A sync run's own copy of what it needs from the open vault, so that the run can go on another
// thread while the interface keeps using the vault: the keys, the manifest and where each entry
// lies on disk, one row per item and deletion record, and full copies of only the rows changed
// here. The run hands back the rows it changed or added; storage writes them by rewriting only
// the segments that hold them (every other segment stays as it is, listed by the new manifest),
// in the same crash-safe order as every write; the open vault then takes them in without
// reading its files again.
//
// Index: rows and changes · the copy · what a run wrote · running on a copy
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host {

// ---- rows and changes --------------------------------------------------------------------

// One item or deletion record as a sync run sees it. The rows are the vault's items in their
// order, then its deletion records; a row's number is its place in that list.
struct SyncRow {
  Id item_id{};
  uint64_t revision = 0;         // the local revision
  uint64_t synced_revision = 0;  // 0 when the server has never had it
  bool deleted = false;
};

// Rows of the copy with their full content, by row number. A map, so that an item, once made,
// never moves.
using ChangedRows = std::map<std::size_t, SyncedRecord>;

// A row a run added: a record of an item the vault did not hold, or a conflict copy.
struct AddedRow {
  uint64_t synced_revision = 0;
  bool deleted = false;
};

// What a run changed and added. Added rows take the numbers from the copy's row count up, in
// the order they came; their items are in one list, so that a vault that held no items takes
// them over as they are instead of item by item.
struct SyncChanges {
  ChangedRows changed;
  ItemList added;
  std::vector<AddedRow> added_rows;  // beside `added`
};

// ---- the copy ----------------------------------------------------------------------------

struct SyncCopy {
  uint64_t vault_instance = 0;  // the open vault it was made of
  std::filesystem::path folder;
  Id account_id{};
  Id device_id{};
  Id vault_id{};
  crypto::Key vault_key;
  uint32_t vault_key_epoch = 0;
  crypto::Key local_storage_key;
  // To open the vault afresh when its files changed after the copy was made.
  crypto::Key account_unlock_key;
  platform::SecretBuffer<32> account_signing_seed;
  platform::RandomSource random{};  // the vault's own, which its writes seal with
  store::Manifest manifest;
  SegmentLayout layout;
  std::vector<SyncRow> rows;
  std::size_t item_rows = 0;  // rows below this are items, the others deletion records
  // Every row changed here (revision and synced revision differ). When ids repeat, every row,
  // and a write then writes every segment anew: which entry on disk is which row of a repeated
  // id could not be told otherwise.
  ChangedRows loaded;
  bool every_row_loaded = false;
};

// ---- what a run wrote --------------------------------------------------------------------

// The changes as written, with the manifest and segments they were written to, for the open
// vault the copy was made of to take in (Vault::take_sync).
struct SyncApplied {
  uint64_t vault_instance = 0;
  uint64_t base_counter = 0;  // the manifest counter the copy was made at
  std::size_t rows = 0;
  std::size_t item_rows = 0;
  SyncChanges changes;
  store::Manifest manifest;
  SegmentLayout layout;
};

// ---- running on a copy -------------------------------------------------------------------

// CVSYNC.BIN of the copy's vault; none when it is missing, unreadable or does not open.
std::optional<store::SyncState> read_sync_state(SyncCopy const& copy);

// True while the newest manifest on disk is still the one the copy was made at: nothing has
// written the vault since.
bool copy_is_current(SyncCopy const& copy);

// Writes the rows a run changed or added, with the vault's new sync entry, as the next
// manifest: the segments that hold a changed row are written anew (the other entries in them
// as they stand on disk), every other segment stays. A row that is a deletion the server
// already has (its revision equals its synced revision) is left out. All or nothing; fails,
// changing nothing, as Vault::apply_sync does, and also when the copy is no longer current.
[[nodiscard]] std::expected<SyncApplied, UnlockError> write_sync(SyncCopy const& copy, SyncChanges changes,
                                                                store::VaultSyncEntry const& entry);

}  // namespace kelvane::host
