#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <string>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/support/random.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

using host::UnlockError;
using host::UnlockErrorKind;

constexpr int64_t NOW = 1'700'000'000;

// ---- creating ------------------------------------------------------------------------------

TEST(Create, NewVaultFolderFilesAndFirstManifest) {
  TempDir dir;
  auto created = host::create_vault(dir / "data", "  owner@example.com \t", "correct horse", NOW);
  ASSERT_TRUE(created.has_value());
  auto& vault = *created->vault;

  std::string name = vault.folder().filename().string();
  auto id_text = b32::encode_id(vault.account_id());
  EXPECT_EQ(name, std::string(id_text.data(), 10));
  EXPECT_EQ(name.size(), 10u);
  EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return !std::isupper(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(host::find_vault_dir(dir / "data"), vault.folder());

  // The first manifest has counter 1, so it lies in slot B; there are no segments yet.
  EXPECT_TRUE(fs::exists(vault.folder() / host::MANIFEST_B_FILE));
  EXPECT_FALSE(fs::exists(vault.folder() / host::MANIFEST_A_FILE));
  EXPECT_EQ(vault.manifest().counter, 1u);
  EXPECT_EQ(vault.manifest().segment_count, 0u);
  EXPECT_EQ(vault.manifest().next_segment, 1u);
  EXPECT_TRUE(segment_files(vault.folder()).empty());

  auto header = vault.header();
  EXPECT_EQ(header.account_email.as_str(), "owner@example.com");  // white space trimmed
  EXPECT_EQ(header.sync_server.as_str(), "");
  EXPECT_EQ(header.memory_kib, 65536u);
  EXPECT_EQ(header.passes, 3u);
  EXPECT_EQ(header.lanes, 1u);
  EXPECT_EQ(vault.vault_key_epoch(), 1u);
  EXPECT_EQ(host::read_account_name(vault.folder())->as_str(), "owner@example.com");
  EXPECT_EQ(created->secret_key_text, vault.secret_key_text());
  EXPECT_TRUE(crypto::parse_secret_key_strict(created->secret_key_text.as_str()).has_value());

  // What was created opens with the key it was created with.
  auto reopened = host::Vault::open(vault.folder(), vault.account_unlock_key());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->vault_id(), vault.vault_id());
  EXPECT_EQ((*reopened)->manifest().counter, 1u);
}

// CVHEAD.BIN is the last file written: a creation that fails anywhere leaves no vault behind,
// and one that fails only at the header has written everything else.
TEST(Create, HeaderIsWrittenLastAndAFailedCreationLeavesNoVault) {
  uint32_t steps = 0;
  {
    TempDir dir;
    platform::ScopedFault counting(0);
    ASSERT_TRUE(host::create_vault(dir / "data", "a@example.com", "pw", NOW).has_value());
    steps = platform::fault_calls_counted();
  }
  ASSERT_GE(steps, 16u);  // four files, each written, flushed, renamed and its folder flushed

  struct Case {
    char const* why;
    uint32_t fail_at;
    bool others_written;
  } const cases[] = {
      {"the first write", 1, false},
      {"the header's own write", steps - 3, true},
      {"the header's folder flush, after its rename", steps, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    {
      platform::ScopedFault fault(c.fail_at);
      auto made = host::create_vault(dir / "data", "a@example.com", "pw", NOW);
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), UnlockErrorKind::Damaged);
      EXPECT_EQ(made.error().cause, host::StorageCause::FileFailed);
      EXPECT_EQ(made.error().file.code, EIO);
    }
    EXPECT_EQ(host::find_vault_dir(dir / "data"), std::nullopt);
    fs::path folder;
    for (auto const& entry : fs::directory_iterator(dir / "data")) folder = entry.path();
    EXPECT_EQ(fs::exists(folder / host::MANIFEST_B_FILE), c.others_written);
    EXPECT_EQ(fs::exists(folder / host::KEYS_FILE), c.others_written);
    EXPECT_EQ(fs::exists(folder / host::SECRET_KEY_FILE), c.others_written);
  }
}

// ---- saving and deleting -------------------------------------------------------------------

TEST(Save, RevisionIsOneAboveWhatTheServerHasAcrossEditsBetweenSyncRuns) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  auto never_synced = sign_in(*vault, "local");
  auto synced = sign_in(*vault, "synced");
  synced.revision = 4;
  std::vector<host::SyncedRecord> records;
  records.push_back({4, synced, false});
  ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));

  for (int edit = 0; edit < 2; ++edit) {
    SCOPED_TRACE(edit);
    never_synced.note.set(edit == 0 ? "first" : "second");
    synced.note.set(edit == 0 ? "first" : "second");
    ASSERT_TRUE(vault->save_item(never_synced).has_value());
    ASSERT_TRUE(vault->save_item(synced).has_value());
    ASSERT_EQ(vault->len(), 2u);
    EXPECT_EQ(vault->item(0).revision, 1u);  // "local"
    EXPECT_EQ(vault->item(1).revision, 5u);  // "synced"
  }
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->item(0).revision, 1u);
  EXPECT_EQ(reopened->item(1).revision, 5u);
  EXPECT_EQ(reopened->item(1).note.as_str(), "second");
  EXPECT_EQ(reopened->synced_revision(synced.item_id), 4u);
  EXPECT_EQ(reopened->synced_revision(never_synced.item_id), std::nullopt);
}

TEST(Delete, OnlyItemsTheServerHasLeaveADeletionRecordOneRevisionAbove) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  auto local = sign_in(*vault, "local");
  auto synced = sign_in(*vault, "synced");
  synced.revision = 4;
  auto older_deletion = synced;  // an earlier deletion of the same item, still to be sent
  older_deletion.revision = 2;
  std::vector<host::SyncedRecord> records;
  records.push_back({0, local, false});
  records.push_back({4, older_deletion, true});
  records.push_back({4, synced, false});
  ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
  ASSERT_EQ(vault->deletion_records().size(), 1u);

  ASSERT_TRUE(vault->delete_item(local.item_id));
  EXPECT_EQ(titles_of(vault->items()), std::vector<std::string>{"synced"});
  EXPECT_EQ(vault->deletion_records().size(), 1u);  // nothing for the item the server never had

  ASSERT_TRUE(vault->delete_item(synced.item_id));
  EXPECT_EQ(vault->len(), 0u);
  ASSERT_EQ(vault->deletion_records().size(), 1u);  // replaces the older record of that id
  EXPECT_EQ(vault->deletion_records()[0].item_id, synced.item_id);
  EXPECT_EQ(vault->deletion_records()[0].revision, 5u);

  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->len(), 0u);
  ASSERT_EQ(reopened->deletion_records().size(), 1u);
  EXPECT_EQ(reopened->deletion_records()[0].revision, 5u);
  EXPECT_EQ(reopened->deletion_records()[0].title.as_str(), "synced");
}

// A sync result may hold one id twice. A save takes the saved version in place of both, a
// delete removes both and makes its record from the later one; the disk agrees either way.
TEST(Save, AnIdTheListHoldsTwiceEndsUpOnce) {
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "save");
    JoinedVault v;
    auto vault = v.open();
    ASSERT_TRUE(vault);
    auto first = sign_in(*vault, "first copy");
    first.revision = 4;
    auto second = first;
    second.title.set("second copy");
    std::vector<host::SyncedRecord> records;
    records.push_back({3, first, false});
    records.push_back({0, sign_in(*vault, "other"), false});
    records.push_back({3, second, false});
    ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
    ASSERT_EQ(vault->len(), 3u);

    std::vector<std::string> const expected =
        deleting ? std::vector<std::string>{"other"} : std::vector<std::string>{"edited", "other"};
    if (deleting) {
      ASSERT_TRUE(vault->delete_item(first.item_id));
      ASSERT_EQ(vault->deletion_records().size(), 1u);
      EXPECT_EQ(vault->deletion_records()[0].title.as_str(), "second copy");
      EXPECT_EQ(vault->deletion_records()[0].revision, 4u);
    } else {
      auto edited = first;
      edited.title.set("edited");
      ASSERT_TRUE(vault->save_item(edited).has_value());
    }
    EXPECT_EQ(titles_of(vault->items()), expected);
    auto reopened = v.open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(titles_of(reopened->items()), expected);
    EXPECT_EQ(reopened->deletion_records().size(), deleting ? 1u : 0u);
  }
}

TEST(Create, ARandomSourceThatFailsIsTheCauseKept) {
  TempDir dir;
  FailingRandom failing;
  auto made = host::create_vault(dir / "data", "a@example.com", "pw", NOW, failing.source());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), UnlockErrorKind::Damaged);
  EXPECT_EQ(made.error().cause, host::StorageCause::NoRandomness);
}

TEST(Save, AFailedSaveHandsTheItemBackAndChangesNothing) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "kept")).has_value());
  auto before_manifest = vault->manifest();
  auto before_files = segment_files(v.folder);

  FailingRandom failing;
  auto reopened_failing = host::Vault::open(v.folder, test_account().account_unlock_key.span(), failing.source());
  ASSERT_TRUE(reopened_failing.has_value());
  auto& broken = **reopened_failing;
  auto item = sign_in(broken, "new");
  item.revision = 9;
  auto refused = broken.save_item(item);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, UnlockErrorKind::Damaged);
  EXPECT_EQ(refused.error().item.revision, 9u);
  EXPECT_EQ(refused.error().item.title.as_str(), "new");
  EXPECT_EQ(titles_of(broken.items()), std::vector<std::string>{"kept"});
  EXPECT_EQ(broken.manifest().counter, before_manifest.counter);
  EXPECT_EQ(broken.manifest().next_segment, before_manifest.next_segment);
  EXPECT_EQ(broken.delete_item(broken.item(0).item_id).error(), UnlockErrorKind::Damaged);
  EXPECT_EQ(broken.len(), 1u);
  EXPECT_EQ(segment_files(v.folder), before_files);
}

TEST(Sort, LowerCasedTitleThenIdThenPreviousPosition) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  std::vector<host::SyncedRecord> records;
  for (char const* title : {"b", "A", "a", "\u00C9clair", "Zed", "\u0130stanbul", "istanbul", "ab", ""})
    records.push_back({0, sign_in(*vault, title), false});
  auto a_upper = records[1].item.item_id, a_lower = records[2].item.item_id;
  ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));

  auto titles = titles_of(vault->items());
  // "A" and "a" share a key, so the id decides between them.
  std::string first_a = a_upper < a_lower ? "A" : "a", second_a = a_upper < a_lower ? "a" : "A";
  // "İ" lower-cases to "i" and a combining dot, after plain "istanbul"; "É" to "é", after "z".
  std::vector<std::string> const expected = {"",         first_a,   second_a, "ab", "b", "istanbul",
                                             "\u0130stanbul", "Zed", "\u00C9clair"};
  EXPECT_EQ(titles, expected);
}

TEST(Sort, EqualTitlesAndIdsKeepTheirOrder) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  std::vector<item::Item> items;
  auto twin = sign_in(*vault, "same");
  for (char const* password : {"3", "1", "2"}) {
    items.push_back(twin);
    items.back().password.set(password);
  }
  items.push_back(sign_in(*vault, "SAME"));
  items.back().item_id = twin.item_id;
  items.back().password.set("0");
  host::sort_for_display(items);
  std::vector<std::string> passwords;
  for (auto const& it : items) passwords.emplace_back(it.password.as_str());
  EXPECT_EQ(passwords, (std::vector<std::string>{"3", "1", "2", "0"}));
}

// ---- segments --------------------------------------------------------------------------

TEST(Segments, PackingBoundary) {
  struct Case {
    std::size_t running, entry;
    bool closes;
  } const cases[] = {
      {195950, 600, true},   // reaches 196544
      {195950, 590, false},  // stays below it
      {195950, 594, true},   // exactly 196544
      {195950, 593, false},
      {0, 200000, false},  // an empty segment takes any entry
      {1, 196543, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << " + " << c.entry);
    EXPECT_EQ(host::closes_segment(c.running, c.entry), c.closes);
  }
}

// What a written segment holds: each entry's item id, deletion flag and size in the plaintext.
struct WrittenEntry {
  Id item_id;
  bool deleted;
  std::size_t size;
};

std::vector<std::vector<WrittenEntry>> read_segments(host::Vault const& vault) {
  auto const& t = test_account();
  std::vector<std::vector<WrittenEntry>> segments;
  std::vector<uint8_t> plaintext(store::SEGMENT_MAX_FILE);
  for (uint32_t number : store::manifest_segments(vault.manifest())) {
    auto file = file_bytes(vault.folder() / std::string(store::segment_file_name(number).as_str()));
    auto length = store::open_segment(t.local_storage_key.span(), t.account.account_id, number, file, plaintext);
    EXPECT_TRUE(length.has_value());
    if (!length) return segments;
    auto& entries = segments.emplace_back();
    tlv::TlvReader list(std::span<uint8_t const>(plaintext.data(), *length), true);
    std::size_t sizes = 0;
    while (auto element = tlv::tlv_next(list).value()) {
      auto entry = store::read_item_entry(element->value).value();
      entries.push_back({entry.item_id, entry.deleted, element->raw.size()});
      EXPECT_EQ(element->raw.size(), store::item_entry_size(entry.sealed_record.size(), entry.synced_revision != 0));
      sizes += element->raw.size();
    }
    EXPECT_EQ(sizes, *length);
  }
  return segments;
}

// Items, then deletion records, fill segments in order; a segment is closed only when the next
// entry would bring it to 196544 bytes or more, and then always is.
TEST(Segments, EntriesFillSegmentsInOrderUpToTheBoundary) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  std::vector<host::SyncedRecord> records;
  for (int i = 0; i < 30; ++i) {
    // Large and small records, with and without a synced revision (14 bytes more).
    auto it = i % 3 == 0 ? sign_in(*vault, "small " + std::to_string(i)) : large_item(*vault, "item " + std::to_string(i));
    uint64_t const synced = i % 2 == 0 ? 0 : 3;
    it.revision = synced + 1;
    records.push_back({synced, it, false});
  }
  for (int i = 0; i < 4; ++i) {
    auto gone = large_item(*vault, "gone " + std::to_string(i));
    gone.revision = 5;
    records.push_back({4, gone, true});
  }
  ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
  // A change writes the items in display order; deleting an item the server never had adds no
  // deletion record.
  auto local = std::find_if(vault->items().begin(), vault->items().end(),
                            [&](item::Item const& it) { return !vault->synced_revision(it.item_id); });
  ASSERT_NE(local, vault->items().end());
  ASSERT_TRUE(vault->delete_item(local->item_id));

  std::vector<Id> expected_order;
  for (auto const& it : vault->items()) expected_order.push_back(it.item_id);
  for (auto const& it : vault->deletion_records()) expected_order.push_back(it.item_id);

  auto const segments = read_segments(*vault);
  ASSERT_GE(segments.size(), 3u);
  std::vector<Id> written_order;
  std::size_t deletions = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    SCOPED_TRACE(testing::Message() << "segment " << s);
    ASSERT_FALSE(segments[s].empty());
    std::size_t running = 0;
    for (auto const& entry : segments[s]) {
      EXPECT_FALSE(running > 0 && host::closes_segment(running, entry.size)) << "should have opened a new segment";
      running += entry.size;
      written_order.push_back(entry.item_id);
      deletions += entry.deleted;
      EXPECT_EQ(entry.deleted, written_order.size() > vault->len());
    }
    if (s + 1 < segments.size()) {
      EXPECT_TRUE(host::closes_segment(running, segments[s + 1][0].size)) << "closed too early";
    }
  }
  EXPECT_EQ(written_order, expected_order);
  EXPECT_EQ(deletions, 4u);
}

// The 14 bytes of a synced revision count toward the boundary: small entries are laid so that
// the last one reaches 196544 only with them.
TEST(Segments, ASyncedRevisionCountsTowardTheBoundary) {
  struct Case {
    char const* why;
    bool last_synced;
    std::size_t segments;
  } const cases[] = {
      {"the last entry, 14 bytes longer, reaches the limit", true, 2},
      {"the same entry without a synced revision stays below it", false, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    JoinedVault v;
    auto vault = v.open();
    ASSERT_TRUE(vault);
    auto small = [&](int i, bool synced) {
      auto it = sign_in(*vault, "small " + std::to_string(10000 + i));
      it.revision = synced ? 4 : 1;
      return host::SyncedRecord{synced ? 3u : 0u, it, false};
    };
    std::vector<uint8_t> work(item::MAX_RECORD), sealed(item::MAX_SEALED);
    std::size_t const plain =
        store::item_entry_size(item::seal_item(small(0, false).item, platform::os_random(), work, sealed).value(), false);
    std::size_t const synced = plain + 14;
    // `count` entries, the first `with_synced` of them synced, whose total lies in the 14 bytes
    // where only a synced entry added next reaches the limit.
    std::size_t const low = host::SEGMENT_FILL_LIMIT - synced, high = host::SEGMENT_FILL_LIMIT - plain;
    std::size_t count = high / plain, with_synced = 0;
    for (; count > 0; --count) {
      std::size_t const base = count * plain;
      with_synced = base >= low ? 0 : (low - base + 13) / 14;
      if (base < high && with_synced <= count && base + with_synced * 14 < high) break;
    }
    ASSERT_GT(count, 0u) << plain;

    std::vector<host::SyncedRecord> records;
    for (std::size_t i = 0; i < count; ++i) records.push_back(small(static_cast<int>(i), i < with_synced));
    records.push_back(small(static_cast<int>(count), c.last_synced));
    // A sync result is written in the order given.
    ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
    auto const segments = read_segments(*vault);
    ASSERT_EQ(segments.size(), c.segments);
    EXPECT_EQ(segments[0].size(), c.segments == 2 ? count : count + 1);
  }
}

TEST(Segments, ConsecutiveSavesUseFreshNumbersAndLeaveOnlyTheLiveSegments) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  // Large records: 11 fill a segment, so 14 need two.
  std::vector<host::SyncedRecord> records;
  for (int i = 0; i < 14; ++i) records.push_back({0, large_item(*vault, "item " + std::to_string(i)), false});
  ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
  EXPECT_EQ(vault->manifest().segment_count, 2u);

  std::vector<std::string> previous = segment_names(vault->manifest());
  for (int save = 0; save < 3; ++save) {
    SCOPED_TRACE(save);
    uint32_t const first = vault->manifest().next_segment;
    ASSERT_TRUE(vault->save_item(sign_in(*vault, "save " + std::to_string(save))).has_value());
    auto const& manifest = vault->manifest();
    auto live = segment_names(manifest);
    EXPECT_EQ(manifest.segments[0], first);
    EXPECT_EQ(manifest.next_segment, first + manifest.segment_count);
    for (auto const& name : live) EXPECT_EQ(std::count(previous.begin(), previous.end(), name), 0) << name;
    EXPECT_EQ(segment_files(v.folder), live);
    previous = live;
  }
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->len(), 17u);
  EXPECT_EQ(titles_of(reopened->items()), titles_of(vault->items()));
}

// Segment names hold 24 bits: past 0xFFFFFF a new number could name a live segment.
TEST(Segments, AWriteWhoseNewSegmentWouldReplaceALiveOneIsRefused) {
  JoinedVault v;
  {
    auto vault = v.open();
    ASSERT_TRUE(vault);
    ASSERT_TRUE(vault->save_item(sign_in(*vault, "kept")).has_value());
    ASSERT_EQ(segment_names(vault->manifest()), std::vector<std::string>{"CV000001.SEG"});
    store::Manifest wrapped = vault->manifest();
    wrapped.counter = 2;
    wrapped.next_segment = 0x1000001;
    put_manifest(v.folder / host::MANIFEST_A_FILE, wrapped);
  }
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_EQ(vault->manifest().counter, 2u);
  auto segment = file_bytes(v.folder / "CV000001.SEG");
  EXPECT_EQ(vault->save_item(sign_in(*vault, "new")).error().error, UnlockErrorKind::Damaged);
  EXPECT_EQ(file_bytes(v.folder / "CV000001.SEG"), segment);
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(titles_of(reopened->items()), std::vector<std::string>{"kept"});
}

// A failure at every write, flush, rename and unlink of a save: the save either fails and
// leaves the vault as it was, in memory and on disk, or succeeds; the vault always reopens.
TEST(Segments, AFailureAtAnyStepOfASaveLeavesTheVaultAsBefore) {
  JoinedVault base;
  std::vector<std::string> before;
  {
    auto vault = base.open();
    ASSERT_TRUE(vault);
    std::vector<host::SyncedRecord> records;
    for (int i = 0; i < 12; ++i) records.push_back({0, large_item(*vault, "item " + std::to_string(i)), false});
    ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
    ASSERT_EQ(vault->manifest().segment_count, 2u);
    before = titles_of(vault->items());
  }
  auto after = before;
  after.push_back("zz new");

  uint32_t steps = 0;
  {
    VaultCopy copy(base.folder);
    auto vault = copy.open();
    ASSERT_TRUE(vault);
    platform::ScopedFault counting(0);
    ASSERT_TRUE(vault->save_item(large_item(*vault, "zz new")).has_value());
    steps = platform::fault_calls_counted();
  }
  ASSERT_GE(steps, 14u);  // two segments and the manifest, four steps each, two unlinks

  int failures = 0;
  for (uint32_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE(testing::Message() << "failure at step " << k);
    VaultCopy copy(base.folder);
    auto vault = copy.open();
    ASSERT_TRUE(vault);
    auto const manifest_before = vault->manifest();
    std::expected<Id, host::SaveRefused> saved = std::unexpected(host::SaveRefused{UnlockError{UnlockErrorKind::Damaged}, {}});
    {
      platform::ScopedFault fault(k);
      saved = vault->save_item(large_item(*vault, "zz new"));
    }
    auto reopened = copy.open();
    ASSERT_TRUE(reopened);
    if (saved) {
      EXPECT_EQ(titles_of(vault->items()), after);
      EXPECT_EQ(titles_of(reopened->items()), after);
      continue;
    }
    ++failures;
    EXPECT_EQ(titles_of(vault->items()), before);
    EXPECT_EQ(vault->manifest().counter, manifest_before.counter);
    EXPECT_EQ(titles_of(reopened->items()), before);
    EXPECT_EQ(reopened->manifest().counter, manifest_before.counter);
    // The next save, without a failure, goes through and is what opens afterwards.
    ASSERT_TRUE(vault->save_item(large_item(*vault, "zz new")).has_value());
    auto after_retry = copy.open();
    ASSERT_TRUE(after_retry);
    EXPECT_EQ(titles_of(after_retry->items()), after);
    EXPECT_EQ(segment_files(copy.folder), segment_names(vault->manifest()));
  }
  EXPECT_GE(failures, 12);  // every step up to the manifest's rename and folder flush fails the save
}

}  // namespace
}  // namespace kelvane::support
