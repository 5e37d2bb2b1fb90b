#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/vault.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

using host::UnlockError;
using host::UnlockErrorKind;

store::VaultSyncEntry entry_for(Id const& vault_id, uint64_t cursor) {
  store::VaultSyncEntry entry;
  entry.vault_id = vault_id;
  entry.cursor = cursor;
  entry.head_sequence = cursor * 10;
  entry.head_hash.fill(static_cast<uint8_t>(cursor));
  return entry;
}

bool same_entry(store::VaultSyncEntry const& a, store::VaultSyncEntry const& b) {
  return a.vault_id == b.vault_id && a.cursor == b.cursor && a.head_sequence == b.head_sequence &&
         a.head_hash == b.head_hash;
}

// Every file of the vault folder by name, to show that nothing changed on disk.
std::map<std::string, std::vector<uint8_t>> folder_content(fs::path const& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (auto const& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = file_bytes(entry.path());
  return files;
}

TEST(ApplySync, TakesOverItemsDeletionsRevisionsAndTheEntry) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "replaced by the sync result")).has_value());

  auto fresh = sign_in(*vault, "fresh");
  auto synced = sign_in(*vault, "synced");
  synced.revision = 3;
  auto to_send = sign_in(*vault, "deletion to send");
  to_send.revision = 5;
  auto server_has = sign_in(*vault, "deletion the server has");
  server_has.revision = 2;
  std::vector<host::SyncedRecord> records;
  records.push_back({0, fresh, false});
  records.push_back({3, synced, false});
  records.push_back({4, to_send, true});
  records.push_back({2, server_has, true});
  auto const entry = entry_for(vault->vault_id(), 7);
  ASSERT_TRUE(vault->apply_sync(std::move(records), entry));

  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  for (host::Vault const* opened : {vault.get(), reopened.get()}) {
    EXPECT_EQ(titles_of(opened->items()), (std::vector<std::string>{"fresh", "synced"}));
    EXPECT_EQ(titles_of(opened->deletion_records()), std::vector<std::string>{"deletion to send"});
    EXPECT_EQ(opened->synced_revision(synced.item_id), 3u);
    EXPECT_EQ(opened->synced_revision(to_send.item_id), 4u);
    EXPECT_EQ(opened->synced_revision(fresh.item_id), std::nullopt);
    ASSERT_TRUE(opened->sync_entry().has_value());
    EXPECT_TRUE(same_entry(*opened->sync_entry(), entry));
  }
}

TEST(ApplySync, WithNoPlaceForTheEntryNothingChanges) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "before")).has_value());
  // Sixteen other vaults' entries fill the manifest.
  for (uint8_t i = 0; i < 16; ++i) {
    auto other = vault->vault_id();
    other[15] ^= static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(vault->apply_sync(vault->sync_snapshot(), entry_for(other, i + 1)));
  }
  auto const files_before = folder_content(v.folder);
  auto const counter_before = vault->manifest().counter;

  std::vector<host::SyncedRecord> records;
  records.push_back({1, sign_in(*vault, "after"), false});
  EXPECT_EQ(vault->apply_sync(std::move(records), entry_for(vault->vault_id(), 99)).error(), UnlockErrorKind::Damaged);
  EXPECT_EQ(titles_of(vault->items()), std::vector<std::string>{"before"});
  EXPECT_TRUE(vault->revisions().empty());
  EXPECT_EQ(vault->sync_entry(), std::nullopt);
  EXPECT_EQ(vault->manifest().counter, counter_before);
  EXPECT_EQ(folder_content(v.folder), files_before);
}

TEST(ApplySync, AFailedWriteKeepsTheWholePreviousState) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  auto kept = sign_in(*vault, "kept");
  kept.revision = 2;
  std::vector<host::SyncedRecord> first;
  first.push_back({2, kept, false});
  ASSERT_TRUE(vault->apply_sync(std::move(first), entry_for(vault->vault_id(), 1)));

  std::vector<host::SyncedRecord> second;
  second.push_back({8, sign_in(*vault, "lost"), true});
  {
    platform::ScopedFault fault(1);
    EXPECT_EQ(vault->apply_sync(std::move(second), entry_for(vault->vault_id(), 2)).error(), UnlockErrorKind::Damaged);
  }
  EXPECT_EQ(titles_of(vault->items()), std::vector<std::string>{"kept"});
  EXPECT_TRUE(vault->deletion_records().empty());
  EXPECT_EQ(vault->revisions().size(), 1u);
  EXPECT_EQ(vault->synced_revision(kept.item_id), 2u);
  EXPECT_EQ(vault->sync_entry()->cursor, 1u);
}

// Its entry would name another vault while its record and item key are bound to that vault, so
// it would never open here again. The segment already written for the records before it goes.
TEST(ApplySync, ARecordOfAnotherVaultRefusesTheWholeResult) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->apply_sync(vault->sync_snapshot(), entry_for(vault->vault_id(), 1)));
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "before")).has_value());
  auto const files_before = folder_content(v.folder);

  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "a deletion record" : "an item");
    std::vector<host::SyncedRecord> records;
    for (int i = 0; i < 12; ++i) records.push_back({0, large_item(*vault, "fills a segment " + std::to_string(i)), false});
    auto foreign = sign_in(*vault, "foreign");
    foreign.vault_id[0] ^= 1;
    foreign.revision = 3;
    records.push_back({2, foreign, deleted});
    EXPECT_EQ(vault->apply_sync(std::move(records), entry_for(vault->vault_id(), 2)).error(), UnlockErrorKind::Damaged);
    EXPECT_EQ(titles_of(vault->items()), std::vector<std::string>{"before"});
    EXPECT_TRUE(vault->revisions().empty());
    EXPECT_EQ(vault->sync_entry()->cursor, 1u);
    EXPECT_EQ(folder_content(v.folder), files_before);
  }
}

TEST(SyncSnapshot, ItemsThenDeletionsEachWithItsSyncedRevision) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  auto synced = sign_in(*vault, "b synced");
  synced.revision = 6;
  auto deleted = sign_in(*vault, "a deleted");
  deleted.revision = 3;
  std::vector<host::SyncedRecord> records;
  records.push_back({6, synced, false});
  records.push_back({2, deleted, true});
  ASSERT_TRUE(vault->apply_sync(std::move(records), entry_for(vault->vault_id(), 1)));
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "c local", "secret")).has_value());

  auto snapshot = vault->sync_snapshot();
  ASSERT_EQ(snapshot.size(), 3u);
  struct Row {
    char const* title;
    uint64_t synced_revision;
    bool deleted;
  } const expected[] = {{"b synced", 6, false}, {"c local", 0, false}, {"a deleted", 2, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(snapshot[i].item.title.as_str(), expected[i].title);
    EXPECT_EQ(snapshot[i].synced_revision, expected[i].synced_revision);
    EXPECT_EQ(snapshot[i].deleted, expected[i].deleted);
  }
  EXPECT_EQ(snapshot[1].item.password.as_str(), "secret");  // full copies

  // Handing the snapshot back unchanged keeps the vault as it is.
  ASSERT_TRUE(vault->apply_sync(std::move(snapshot), entry_for(vault->vault_id(), 2)));
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(titles_of(reopened->items()), (std::vector<std::string>{"b synced", "c local"}));
  EXPECT_EQ(titles_of(reopened->deletion_records()), std::vector<std::string>{"a deleted"});
}

TEST(SyncState, WrittenSealedAndReadBack) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  EXPECT_EQ(vault->read_sync_state(), std::nullopt);

  store::SyncState state;
  state.device_certificate_signature.fill(0x5A);
  state.device_signing_seed.bytes[0] = 1;
  state.session_token.bytes[31] = 2;
  state.stored_time = 1'700'000'123;
  ASSERT_TRUE(vault->write_sync_state(state));
  auto bytes = file_bytes(v.folder / host::SYNC_STATE_FILE);
  EXPECT_EQ(bytes.size(), store::SYNC_STATE_SIZE);

  auto read = v.open()->read_sync_state();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->device_certificate_signature, state.device_certificate_signature);
  EXPECT_TRUE(crypto::ct_eq(read->device_signing_seed.span(), state.device_signing_seed.span()));
  EXPECT_TRUE(crypto::ct_eq(read->session_token.span(), state.session_token.span()));
  EXPECT_EQ(read->stored_time, state.stored_time);

  bytes[50] ^= 1;
  put_bytes(v.folder / host::SYNC_STATE_FILE, bytes);
  EXPECT_EQ(vault->read_sync_state(), std::nullopt);
  bytes.push_back(0);
  put_bytes(v.folder / host::SYNC_STATE_FILE, bytes);
  EXPECT_EQ(vault->read_sync_state(), std::nullopt);
}

TEST(HeaderText, SetsTheSyncServerAddressOnDiskThenInMemory) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->set_header_text("https://sync.example.com"));
  EXPECT_EQ(vault->header().sync_server.as_str(), "https://sync.example.com");
  EXPECT_EQ(v.open()->header().sync_server.as_str(), "https://sync.example.com");
  EXPECT_EQ(host::read_account_name(v.folder)->as_str(), "owner@example.com");

  // Cut to 256 bytes without splitting a character.
  std::string long_text(255, 'a');
  long_text += "\u00E9";
  ASSERT_TRUE(vault->set_header_text(long_text));
  EXPECT_EQ(vault->header().sync_server.as_str(), std::string(255, 'a'));

  {
    platform::ScopedFault fault(1);
    EXPECT_EQ(vault->set_header_text("https://other.example.com").error(), UnlockErrorKind::Damaged);
  }
  EXPECT_EQ(vault->header().sync_server.as_str(), std::string(255, 'a'));
}

TEST(Join, TheAccountOfAVaultJoinsIntoAnotherDataFolderAndOpensEmpty) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "on the first device")).has_value());
  auto account = vault->sync_identity();
  EXPECT_EQ(account.account_email.as_str(), "owner@example.com");
  EXPECT_EQ(account.vault_id, vault->vault_id());
  EXPECT_EQ(account.vault_key_epoch, 1u);
  EXPECT_EQ(account.kdf.memory_kib, 65536u);

  TempDir second_device;
  Id device{};
  device[0] = 0xD2;
  auto folder = host::join_account(second_device / "data", account, test_account().secret_key.span(),
                                   "https://sync.example.com", device);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->filename(), v.folder.filename());
  EXPECT_FALSE(fs::exists(*folder / host::MANIFEST_A_FILE));
  EXPECT_FALSE(fs::exists(*folder / host::MANIFEST_B_FILE));

  auto joined = host::Vault::open(*folder, test_account().account_unlock_key.span());
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ((*joined)->len(), 0u);
  EXPECT_EQ((*joined)->vault_id(), vault->vault_id());
  EXPECT_EQ((*joined)->header().device_id, device);
  EXPECT_EQ((*joined)->header().sync_server.as_str(), "https://sync.example.com");
  EXPECT_EQ((*joined)->secret_key_text(), vault->secret_key_text());

  // An existing vault is never overwritten.
  auto before = folder_content(*folder);
  EXPECT_EQ(host::join_account(second_device / "data", account, test_account().secret_key.span(), "", device).error(),
            UnlockErrorKind::Damaged);
  EXPECT_EQ(folder_content(*folder), before);

  // Nor is a vault written whose parameters no unlock would accept.
  TempDir third_device;
  account.kdf.passes = 2;
  EXPECT_EQ(host::join_account(third_device / "data", account, test_account().secret_key.span(), "", device).error(),
            UnlockErrorKind::Damaged);
  EXPECT_EQ(host::find_vault_dir(third_device / "data"), std::nullopt);
}

// CVHEAD.BIN is written last and taken out again when its folder flush fails: a join stopped
// at any step leaves no vault, and the next attempt goes through.
TEST(Join, AJoinStoppedAtAnyStepLeavesNoVault) {
  auto const& t = test_account();
  uint32_t steps = 0;
  {
    TempDir dir;
    platform::ScopedFault counting(0);
    ASSERT_TRUE(host::join_account(dir / "data", t.account, t.secret_key.span(), "", t.device_id).has_value());
    steps = platform::fault_calls_counted();
  }
  ASSERT_GE(steps, 12u);  // three files, each written, flushed, renamed and its folder flushed
  for (uint32_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE(testing::Message() << "failure at step " << k);
    TempDir dir;
    {
      platform::ScopedFault fault(k);
      EXPECT_EQ(host::join_account(dir / "data", t.account, t.secret_key.span(), "", t.device_id).error(),
                UnlockErrorKind::Damaged);
    }
    EXPECT_EQ(host::find_vault_dir(dir / "data"), std::nullopt);
    auto again = host::join_account(dir / "data", t.account, t.secret_key.span(), "", t.device_id);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(host::Vault::open(*again, t.account_unlock_key.span()).has_value());
  }
}

TEST(SecretKeyText, IsTheCanonicalTextOfTheSecretKey) {
  JoinedVault v;
  auto text = v.open()->secret_key_text();
  EXPECT_EQ(text.size(), crypto::SECRET_KEY_TEXT_BYTES);
  auto parsed = crypto::parse_secret_key_strict(text.as_str());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(crypto::ct_eq(parsed->span(), test_account().secret_key.span()));
}

}  // namespace
}  // namespace kelvane::support
