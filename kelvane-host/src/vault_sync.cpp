// What the sync code reads from and gives to the open vault: the snapshot of every item and
// deletion, taking over a sync result, the sync entry in the manifest, the sealed sync state in
// CVSYNC.BIN, the account data and the sync server address in the header.
#include <array>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/files.hpp"
#include "vault_files.hpp"

namespace kelvane::host {

std::expected<void, UnlockError> Vault::apply_sync(std::vector<SyncedRecord> records,
                                                   store::VaultSyncEntry const& entry) {
  RevisionMap revisions;
  ItemList items;
  ItemList deletions;
  items.reserve(records.size());  // an Item is copied whole: no copies of copies as the list grows
  for (auto const& record : records) {
    if (record.synced_revision != 0) revisions[record.item.item_id] = record.synced_revision;
    if (!record.deleted)
      items.push_back(record.item);
    else if (record.item.revision != record.synced_revision)
      deletions.push_back(record.item);
    // A deletion the server already holds is dropped.
  }
  records.clear();  // every item wipes itself
  // Written in the order the list shows them, the items open in place next time: the sort
  // at open then finds nothing to move.
  sort_for_display(items);

  store::Manifest entries = manifest_;
  if (!store::manifest_insert(entries, entry)) return detail::damaged();
  auto next = write_state({items}, deletions, revisions, entries);
  if (!next) return std::unexpected(next.error());
  take_written(std::move(*next));
  items_.swap(items);
  deletions_.swap(deletions);
  revisions_.swap(revisions);
  reindex();
  return {};
}

std::vector<SyncedRecord> Vault::sync_snapshot() const {
  std::vector<SyncedRecord> records;
  records.reserve(items_.size() + deletions_.size());
  for (auto const& it : items_) records.push_back(SyncedRecord{synced_revision(it.item_id).value_or(0), it, false});
  for (auto const& it : deletions_)
    records.push_back(SyncedRecord{synced_revision(it.item_id).value_or(0), it, true});
  return records;
}

std::optional<store::VaultSyncEntry> Vault::sync_entry() const { return store::manifest_lookup(manifest_, vault_id_); }

std::optional<store::SyncState> detail::read_sync_state_file(std::filesystem::path const& folder,
                                                             crypto::KeyView local_storage_key, Id const& account_id) {
  std::array<uint8_t, store::SYNC_STATE_SIZE> bytes{};
  auto size = platform::read_file_into(folder / SYNC_STATE_FILE, bytes);
  if (!size) return std::nullopt;
  auto state = store::read_sync_state(local_storage_key, account_id, std::span<uint8_t const>(bytes.data(), *size));
  if (!state) return std::nullopt;
  return *state;
}

std::optional<store::SyncState> Vault::read_sync_state() const {
  return detail::read_sync_state_file(folder_, local_storage_key_.span(), header_.account_id);
}

std::expected<void, UnlockError> Vault::write_sync_state(store::SyncState const& state) {
  std::array<uint8_t, store::SYNC_STATE_SIZE> bytes{};
  if (!store::write_sync_state(state, random_, local_storage_key_.span(), header_.account_id, bytes))
    return detail::damaged();
  if (!write_atomic(folder_ / SYNC_STATE_FILE, bytes)) return detail::damaged();
  return {};
}

LocalAccount Vault::sync_identity() const {
  LocalAccount account;
  account.account_email = header_.account_email;
  account.account_id = header_.account_id;
  account.kdf_salt = header_.kdf_salt;
  account.kdf = {header_.memory_kib, header_.passes, header_.lanes};
  account.vault_id = vault_id_;
  account.vault_key_box = vault_key_box_;
  account.vault_key_epoch = vault_key_epoch_;
  account.keyset_record = keyset_record_;
  return account;
}

std::expected<void, UnlockError> Vault::set_header_text(std::string_view sync_server) {
  store::VaultHeader changed = header_;
  changed.sync_server.set(sync_server);
  std::array<uint8_t, store::HEADER_SIZE> bytes{};
  bool ok = store::write_header(changed, bytes).has_value() && write_atomic(folder_ / VAULT_HEAD_FILE, bytes);
  platform::secure_zero(bytes);
  if (!ok) return detail::damaged();
  header_ = changed;  // the old texts are overwritten whole
  return {};
}

crypto::SecretKeyText Vault::secret_key_text() const { return crypto::format_secret_key(secret_key_.span()); }

}  // namespace kelvane::host
