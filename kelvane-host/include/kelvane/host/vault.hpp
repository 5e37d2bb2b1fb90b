// The open vault: one heap object holding the keys, the items and the deletion records of one
// account, and every operation that changes the vault folder after it exists. Each change is
// written to disk first and taken into memory only after the write succeeded; a failed change
// leaves the object and the files as they were.
//
// Writing is crash-safe by order: the new segment files first (under numbers no live manifest
// lists), then the manifest into the slot that does not hold the current one, and only then
// are the segments of the previous manifest deleted. Opening takes the manifest with the
// higher counter that opens, so an interrupted write leaves the previous state readable.
//
// Index: names and records · creating and joining · Vault
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/health.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/secret_key.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/platform/memory.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::host {

// ---- names and records -------------------------------------------------------------------

inline constexpr char const* MANIFEST_A_FILE = "CVMANIA.BIN";
inline constexpr char const* MANIFEST_B_FILE = "CVMANIB.BIN";
inline constexpr char const* SYNC_STATE_FILE = "CVSYNC.BIN";

// A segment is closed before an entry that would bring its entries to this many bytes, 64
// below the largest segment file.
inline constexpr std::size_t SEGMENT_FILL_LIMIT = 196544;

// True when a segment whose entries take `running` bytes must be closed before an entry of
// `entry_size` bytes is added. A segment always takes at least one entry.
constexpr bool closes_segment(std::size_t running, std::size_t entry_size) {
  return running > 0 && running + entry_size >= SEGMENT_FILL_LIMIT;
}

// The vault folder's name: the first 10 characters of the account id's lower-case id text.
std::string vault_folder_name(Id const& account_id);

// Display order: the title under full Unicode lower-casing (bytes, a prefix first), then the
// item id, then the previous position. Only items out of place are copied, each about once.
void sort_for_display(std::span<item::Item> items);

// The open vault's items and deletion records: fixed records of some 15 KB each, in large
// pages where the kernel gives them.
using ItemList = std::vector<item::Item, platform::LargePageAllocator<item::Item>>;

// The account data that storage and the sync code exchange.
struct LocalAccount {
  FixedText<256> account_email;
  Id account_id{};
  Id kdf_salt{};
  crypto::Argon2Params kdf{};
  Id vault_id{};
  std::array<uint8_t, store::VAULT_KEY_BOX_SIZE> vault_key_box{};
  uint32_t vault_key_epoch = 0;
  std::array<uint8_t, store::KEYSET_RECORD_SIZE> keyset_record{};
};

// One item as the sync code sees it.
struct SyncedRecord {
  uint64_t synced_revision = 0;  // 0 when the server has never had the item
  item::Item item;
  bool deleted = false;
};

struct IdHash {
  std::size_t operator()(Id const& id) const;
};

// Item id to the revision the sync server is known to hold.
using RevisionMap = std::unordered_map<Id, uint64_t, IdHash>;

// Where one segment of the current manifest stands, so that a change that touches a few items
// rewrites only the segments that hold them.
struct SegmentPlace {
  uint32_t number = 0;
  std::size_t bytes = 0;  // its entries' plaintext
  // Every entry in it is one of the vault's items or deletion records. A segment that also holds
  // what the vault leaves out when it opens (another vault's entry, a deletion the server already
  // has) is always written anew, as a whole write would leave those out.
  bool whole = true;
  std::vector<Id> ids;  // its entries' item ids, in order
};
using SegmentLayout = std::vector<SegmentPlace>;

// A write's new manifest and where its segments stand, taken together with the lists they hold.
struct WrittenState {
  store::Manifest manifest;
  SegmentLayout layout;
};

struct SyncCopy;
struct SyncApplied;
namespace detail {
struct Sealing;
}

// A refused save hands the item back as it came.
struct SaveRefused {
  UnlockError error;
  item::Item item;
};

// ---- creating and joining ------------------------------------------------------------------

struct CreatedVault {
  crypto::SecretKeyText secret_key_text;
  std::unique_ptr<Vault> vault;
};

// Makes a new account and its vault folder inside the data folder. CVHEAD.BIN, by which the
// folder is recognised as a vault, is written last and removed again when that write fails,
// so a failed creation leaves no vault behind. Every failure is Damaged.
[[nodiscard]] std::expected<CreatedVault, UnlockError> create_vault(std::filesystem::path const& data_folder,
                                                      std::string_view account_email,
                                                      std::string_view password, int64_t now,
                                                      platform::RandomSource random = platform::os_random());

// Sets up the local files of an account that exists on the sync server: CVSK.BIN, CVKEYS.BIN
// and CVHEAD.BIN, no manifest (the first open starts empty). Refuses, with Damaged, a folder
// that already holds CVHEAD.BIN.
[[nodiscard]] std::expected<std::filesystem::path, UnlockError> join_account(std::filesystem::path const& data_folder,
                                                               LocalAccount const& account,
                                                               std::span<uint8_t const, 16> secret_key,
                                                               std::string_view sync_server,
                                                               Id const& device_id);

// ---- Vault -------------------------------------------------------------------------------

class Vault {
 public:
  // Opens the vault folder with the account unlock key (from the password, quick unlock or
  // the sync code). Every failure is Damaged. Only when both manifests are absent (no such
  // file) does an empty vault open; a manifest that cannot be read for any other reason is
  // Damaged, since opening empty would let the next save replace the real vault.
  [[nodiscard]] static std::expected<std::unique_ptr<Vault>, UnlockError> open(
      std::filesystem::path const& vault_folder, crypto::KeyView account_unlock_key,
      platform::RandomSource random = platform::os_random());

  Vault(Vault const&) = delete;
  Vault& operator=(Vault const&) = delete;
  // Keys, header texts and items wipe themselves; ids, boxes, the manifest state, the
  // revision map, the flags and the summary are freed as they are.
  ~Vault();

  // -- the interface's view (display order)
  std::size_t len() const { return items_.size(); }
  item::Item const& item(std::size_t index) const { return items_[index]; }
  health::HealthFlags health_flags(std::size_t index) const;
  health::HealthReport health_summary() const { return summary_; }
  // Changes whenever the items or their flags change, and no two vaults of the process share
  // one, so the interface may keep what it found in the items while it stays the same.
  uint64_t edition() const { return edition_; }
  // The list search's texts of the items, made anew with every edition.
  SearchColumn const& search_column() const { return search_column_; }
  ItemSource item_source() const;
  std::span<item::Item const> items() const { return items_; }
  std::span<item::Item const> deletion_records() const { return deletions_; }

  // -- changes, each written to disk before it is taken into memory
  // Sets the item's vault id and its revision (synced revision + 1, else 1), writes the vault
  // and answers the item id. A refused save hands the item back with the revision it came with.
  [[nodiscard]] std::expected<Id, SaveRefused> save_item(item::Item item);
  // An item the server has (a synced revision) leaves a deletion record one revision above it.
  [[nodiscard]] std::expected<void, UnlockError> delete_item(Id const& item_id);
  // Sorts the items for display (full lower-case title, then id, then previous position),
  // recomputes the health flags and the summary, and takes a new edition. Every change of the
  // items ends with it.
  void reindex();

  // The account unlock and server auth keys derived from the password; WrongPassword when
  // they differ from this vault's, Damaged when the derivation fails.
  [[nodiscard]] std::expected<crypto::AccountKeys, UnlockError> check_password(std::string_view password) const;

  // -- sync
  // Takes over the complete content of a sync run and the vault's new sync entry: all or
  // nothing. Fails, changing nothing, when the manifest has no place left for the entry or a
  // record names another vault (its entry would never open here again).
  [[nodiscard]] std::expected<void, UnlockError> apply_sync(std::vector<SyncedRecord> records, store::VaultSyncEntry const& entry);
  // Every item, then every deletion record, each a full copy with its synced revision.
  std::vector<SyncedRecord> sync_snapshot() const;
  // What a sync run on another thread needs of this vault, made in well under a millisecond:
  // the keys, the manifest and where each entry lies, a row per item and deletion record, and
  // full copies of only the ones changed here (sync_copy.hpp).
  std::unique_ptr<SyncCopy> sync_copy() const;
  // Takes in what a sync run on a copy of this vault wrote, without reading the files again:
  // false, changing nothing, unless this is the vault the copy was made of and it has not
  // changed since; the caller then opens the vault afresh.
  [[nodiscard]] bool take_sync(SyncApplied&& applied);
  std::optional<store::VaultSyncEntry> sync_entry() const;
  // None when CVSYNC.BIN is missing, unreadable or does not open.
  std::optional<store::SyncState> read_sync_state() const;
  [[nodiscard]] std::expected<void, UnlockError> write_sync_state(store::SyncState const& state);
  LocalAccount sync_identity() const;
  // Sets the header's sync server address (cut to 256 bytes at a character boundary).
  [[nodiscard]] std::expected<void, UnlockError> set_header_text(std::string_view sync_server);
  crypto::SecretKeyText secret_key_text() const;

  // -- what the vault holds
  std::filesystem::path const& folder() const { return folder_; }
  store::VaultHeader const& header() const { return header_; }
  store::Manifest const& manifest() const { return manifest_; }
  SegmentLayout const& layout() const { return layout_; }
  Id const& account_id() const { return header_.account_id; }
  Id const& vault_id() const { return vault_id_; }
  uint32_t vault_key_epoch() const { return vault_key_epoch_; }
  crypto::Keyset const& keyset() const { return keyset_; }
  crypto::KeyView account_unlock_key() const { return account_unlock_key_.span(); }
  crypto::KeyView vault_key() const { return vault_key_.span(); }
  RevisionMap const& revisions() const { return revisions_; }
  std::optional<uint64_t> synced_revision(Id const& item_id) const;

 private:
  Vault();

  // The items one write stores, in this order: `list` without the items whose id is
  // `left_out` (when given), then `added` (when given). A save writes the vault's own list this
  // way, with the saved item in place of its old version, and takes the item in only after
  // the write succeeded.
  struct ItemsToWrite {
    std::span<item::Item const> list;
    Id const* left_out = nullptr;
    item::Item const* added = nullptr;
  };

  // Writes the items and deletion records under the revision map, with the sync entries of
  // `entries_from`, as the next manifest. Answers the new manifest state; the caller takes it
  // together with the lists. Changes nothing in this object on failure, except that segment
  // numbers a visible manifest may still list are never handed out again.
  [[nodiscard]] std::expected<WrittenState, UnlockError> write_state(ItemsToWrite items,
                                                          std::span<item::Item const> deletions,
                                                          RevisionMap const& revisions,
                                                          store::Manifest const& entries_from);
  // The items with the current deletion records and revision map.
  [[nodiscard]] std::expected<void, UnlockError> write(ItemsToWrite items);
  // Room for one more item, made before a write so that taking the item in cannot fail after it.
  void make_room_for_one();
  // Opens the entries of one segment's plaintext that belong to this vault into its lists;
  // false for a malformed entry or one that does not open. The record buffer is zero before
  // and after.
  [[nodiscard]] bool read_segment_entries(std::span<uint8_t const> plaintext, std::span<uint8_t> record,
                                          SegmentPlace& place);
  // Takes the new manifest and where its segments stand after a write.
  void take_written(WrittenState&& written);
  // What this vault's segments and manifests are sealed with.
  detail::Sealing sealing() const;
  // For a change of the items that leaves their order and flags as they are (reindex() takes
  // one itself).
  void take_new_edition();
  // The same when only the items at `changed` were replaced in place.
  void take_new_edition(std::span<std::size_t const> changed);
  // For a change of the items that leaves their titles and order as they are: the health flags
  // and summary recomputed, and a new edition, as reindex() without the sort.
  void recheck_health();
  // The same when only the items at `changed` were replaced in place, among them every one
  // whose change the check reads: only what involves those is compared again.
  void recheck_health(std::span<std::size_t const> changed);

  friend std::expected<CreatedVault, UnlockError> create_vault(std::filesystem::path const&, std::string_view,
                                                               std::string_view, int64_t, platform::RandomSource);

  store::Manifest manifest_;
  SegmentLayout layout_;  // one place per segment of manifest_, in its order
  // Tells this object from another opened from the same folder, whose lists may stand in
  // another order: a sync copy's rows are positions in this one's.
  uint64_t instance_ = 0;
  std::filesystem::path folder_;
  ItemList items_;
  ItemList deletions_;
  std::vector<health::HealthFlags> flags_;
  health::KeptDigests health_digests_;  // one per item, in the order of items_, from the last check
  RevisionMap revisions_;
  store::VaultHeader header_;
  crypto::Key account_unlock_key_;
  crypto::Keyset keyset_;
  crypto::Key local_storage_key_;
  crypto::SecretKey secret_key_;
  Id vault_id_{};
  crypto::Key vault_key_;
  std::array<uint8_t, store::VAULT_KEY_BOX_SIZE> vault_key_box_{};
  uint32_t vault_key_epoch_ = 0;
  crypto::Key health_key_;
  health::HealthReport summary_{};
  uint64_t edition_ = 0;
  SearchColumn search_column_;
  std::array<uint8_t, store::KEYSET_RECORD_SIZE> keyset_record_{};
  platform::RandomSource random_{};
};

}  // namespace kelvane::host
