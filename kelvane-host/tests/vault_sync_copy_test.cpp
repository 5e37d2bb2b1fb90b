// A sync run's copy of the vault, the write of its changes that keeps the untouched segments,
// and the open vault taking the result in: afterwards the vault in memory is the vault its
// files hold.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "kelvane/host/sync_copy.hpp"
#include "kelvane/host/vault.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

using host::SyncChanges;
using host::UnlockError;

// What the interface and the next sync see of a vault.
struct Seen {
  std::vector<std::string> items;  // title, revision and password, in display order
  std::vector<std::string> deletions;
  std::map<std::string, uint64_t> synced;  // by title
  uint64_t cursor = 0;

  friend bool operator==(Seen const&, Seen const&) = default;
};

Seen seen(host::Vault const& vault) {
  Seen s;
  auto describe = [](item::Item const& it) {
    return std::string(it.title.as_str()) + " r" + std::to_string(it.revision) + " " + std::string(it.password.as_str());
  };
  for (auto const& it : vault.items()) {
    s.items.push_back(describe(it));
    if (auto synced = vault.synced_revision(it.item_id)) s.synced[std::string(it.title.as_str())] = *synced;
  }
  for (auto const& it : vault.deletion_records()) {
    s.deletions.push_back(describe(it));
    if (auto synced = vault.synced_revision(it.item_id)) s.synced["deleted " + std::string(it.title.as_str())] = *synced;
  }
  if (auto entry = vault.sync_entry()) s.cursor = entry->cursor;
  return s;
}

std::ostream& operator<<(std::ostream& out, Seen const& s) {
  for (auto const& it : s.items) out << it << "; ";
  out << "| ";
  for (auto const& it : s.deletions) out << it << "; ";
  return out << "| cursor " << s.cursor;
}

store::VaultSyncEntry entry_at(host::Vault const& vault, uint64_t cursor) {
  store::VaultSyncEntry entry;
  entry.vault_id = vault.vault_id();
  entry.cursor = cursor;
  entry.head_sequence = cursor;
  return entry;
}

// 30 large items the server has at revision 2 (three segments: 11, 11 and 8), and two deletion
// records still to be told.
void fill(host::Vault& vault) {
  std::vector<host::SyncedRecord> records;
  for (int i = 0; i < 30; ++i) {
    auto it = large_item(vault, "item " + std::to_string(100 + i));
    it.revision = 2;
    records.push_back({2, it, false});
  }
  for (int i = 0; i < 2; ++i) {
    auto it = sign_in(vault, "gone " + std::to_string(i));
    it.revision = 3;
    records.push_back({2, it, true});
  }
  ASSERT_TRUE(vault.apply_sync(std::move(records), entry_at(vault, 1)));
  ASSERT_EQ(vault.manifest().segment_count, 3u);
}

std::map<std::string, std::vector<uint8_t>> segment_bytes(fs::path const& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (auto const& name : segment_files(folder)) files[name] = file_bytes(folder / name);
  return files;
}

// The row a run would hold for row `row` of the copy, as the vault has it.
host::SyncedRecord& held(SyncChanges& changes, host::Vault const& vault, std::size_t row) {
  host::SyncedRecord& record = changes.changed[row];
  bool const deleted = row >= vault.len();
  record.item = deleted ? vault.deletion_records()[row - vault.len()] : vault.items()[row];
  record.synced_revision = vault.synced_revision(record.item.item_id).value_or(0);
  record.deleted = deleted;
  return record;
}

// A row the run added: an item the server sent at `synced` (or, with 0, one made here).
void add(SyncChanges& changes, item::Item item, uint64_t synced) {
  if (synced != 0) item.revision = synced;
  changes.added.push_back(item);
  changes.added_rows.push_back({synced, false});
}

struct Case {
  char const* what;
  void (*change)(host::Vault const& vault, SyncChanges& changes);
  std::size_t segments_kept;  // of the three
};

TEST(WriteSync, OnlyTheSegmentsHoldingAChangeAreWrittenAnewAndTheVaultTakesWhatTheFilesHold) {
  Case const cases[] = {
      {"an item the server changed",
       [](host::Vault const& v, SyncChanges& c) {
         auto& r = held(c, v, 4);
         r.item.password.set("from the server");
         r.item.revision = r.synced_revision = 3;
       },
       2},
      {"an item pushed: only its revisions move",
       [](host::Vault const& v, SyncChanges& c) {
         auto& r = held(c, v, 15);
         r.item.revision = r.synced_revision = 3;
       },
       2},
      {"a new item and a conflict copy, after the others",
       [](host::Vault const& v, SyncChanges& c) {
         add(c, sign_in(v, "aaa first in the list", "pw"), 7);
         auto copy = sign_in(v, "item 115 (conflict from Desk)", "pw");
         copy.revision = 2;  // changed here: pushed later
         add(c, copy, 0);
       },
       3},
      {"an item the server deleted", [](host::Vault const& v, SyncChanges& c) {
         auto& r = held(c, v, 25);
         r.item.revision = r.synced_revision = 3;
         r.deleted = true;
       },
       2},
      {"deletion records the server took, one changed back into an item",
       [](host::Vault const& v, SyncChanges& c) {
         auto& told = held(c, v, v.len());
         told.synced_revision = told.item.revision;
         auto& back = held(c, v, v.len() + 1);
         back.item.revision = back.synced_revision = 4;
         back.deleted = false;
       },
       2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    JoinedVault v;
    auto vault = v.open();
    ASSERT_TRUE(vault);
    ASSERT_NO_FATAL_FAILURE(fill(*vault));
    auto const before = segment_bytes(v.folder);

    uint64_t const edition = vault->edition();
    auto copy = vault->sync_copy();
    ASSERT_TRUE(copy->loaded.size() == 2 && !copy->every_row_loaded) << "only the rows changed here are copied";
    SyncChanges changes;
    c.change(*vault, changes);
    auto written = host::write_sync(*copy, std::move(changes), entry_at(*vault, 9));
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(vault->take_sync(std::move(*written)));

    EXPECT_NE(vault->edition(), edition) << "what the interface keeps of the items is made again";
    auto reopened = v.open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(seen(*vault), seen(*reopened));
    EXPECT_EQ(reopened->sync_entry()->cursor, 9u);
    EXPECT_EQ(segment_files(v.folder), segment_names(vault->manifest()));
    auto const after = segment_bytes(v.folder);
    std::size_t kept = 0;
    for (auto const& [name, bytes] : before) kept += after.contains(name) && after.at(name) == bytes;
    EXPECT_EQ(kept, c.segments_kept);
  }
}

// A failure at every write, flush, rename and unlink of the write: it either fails, leaving the
// vault as it was in memory and on disk, or succeeds; the vault always opens afterwards.
TEST(WriteSync, AFailureAtAnyStepLeavesTheVaultAsBefore) {
  JoinedVault base;
  {
    auto vault = base.open();
    ASSERT_TRUE(vault);
    ASSERT_NO_FATAL_FAILURE(fill(*vault));
  }
  auto changes_of = [](host::Vault const& vault) {
    SyncChanges changes;
    auto& edited = held(changes, vault, 3);
    edited.item.note.set("edited elsewhere");
    edited.item.revision = edited.synced_revision = 3;
    add(changes, large_item(vault, "zz new"), 1);
    return changes;
  };
  auto run = [&](host::Vault& vault) {
    auto copy = vault.sync_copy();
    auto written = host::write_sync(*copy, changes_of(vault), entry_at(vault, 5));
    return written && vault.take_sync(std::move(*written));
  };

  Seen expected;
  uint32_t steps = 0;
  {
    VaultCopy copy(base.folder);
    auto vault = copy.open();
    ASSERT_TRUE(vault);
    platform::ScopedFault counting(0);
    ASSERT_TRUE(run(*vault));
    steps = platform::fault_calls_counted();
    expected = seen(*vault);
  }
  ASSERT_GE(steps, 10u);  // two new segments and the manifest, four steps each, an unlink

  int failures = 0;
  for (uint32_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE(testing::Message() << "failure at step " << k);
    VaultCopy copy(base.folder);
    auto vault = copy.open();
    ASSERT_TRUE(vault);
    Seen const before = seen(*vault);
    bool ran = false;
    {
      platform::ScopedFault fault(k);
      ran = run(*vault);
    }
    auto reopened = copy.open();
    ASSERT_TRUE(reopened);
    if (ran) {
      EXPECT_EQ(seen(*vault), expected);
      EXPECT_EQ(seen(*reopened), expected);
      continue;
    }
    ++failures;
    EXPECT_EQ(seen(*vault), before);
    EXPECT_EQ(seen(*reopened), before);
    ASSERT_TRUE(run(*vault)) << "the next write goes through";
    auto after_retry = copy.open();
    ASSERT_TRUE(after_retry);
    EXPECT_EQ(seen(*after_retry), expected);
    EXPECT_EQ(segment_files(copy.folder), segment_names(vault->manifest()));
  }
  EXPECT_GE(failures, 10);
}

// Only the vault the copy was made of, unchanged since, takes the result; any other reads its
// files again. A write after the copy also tells the thread that its copy is out of date.
TEST(TakeSync, OnlyTheVaultTheCopyWasMadeOfUnchangedSinceTakesTheResult) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_NO_FATAL_FAILURE(fill(*vault));
  auto make_result = [&](host::Vault& from) {
    auto copy = from.sync_copy();
    EXPECT_TRUE(host::copy_is_current(*copy));
    SyncChanges changes;
    auto& r = held(changes, from, 0);
    r.item.revision = r.synced_revision = 3;
    return host::write_sync(*copy, std::move(changes), entry_at(from, 2)).value();
  };

  auto other = v.open();  // the same files, another object
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->take_sync(make_result(*vault)));

  auto copy = vault->sync_copy();
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "saved meanwhile")).has_value());
  EXPECT_FALSE(host::copy_is_current(*copy));
  auto const seen_before = seen(*vault);
  auto stale = host::write_sync(*copy, SyncChanges{std::move(copy->loaded), {}, {}}, entry_at(*vault, 2));
  EXPECT_FALSE(stale.has_value()) << "its manifest slot now holds the save";
  EXPECT_EQ(seen(*vault), seen_before);
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(seen(*reopened), seen_before);

  EXPECT_TRUE(vault->take_sync(make_result(*vault)));
}

// Every item of the filled vault shares one password. A pulled item that now has a password of
// its own is no longer reused, whether or not its title (and so the order) changed too; the
// flags and the summary are those the vault's files give.
TEST(TakeSync, HealthFollowsAPulledPasswordAsTheFilesGiveIt) {
  struct Pulled {
    char const* what;
    char const* title;  // empty: unchanged
  };
  Pulled const cases[] = {{"the password alone", ""}, {"the password and the title", "aaa now first"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    JoinedVault v;
    auto vault = v.open();
    ASSERT_TRUE(vault);
    ASSERT_NO_FATAL_FAILURE(fill(*vault));
    uint64_t const reused_before = vault->health_summary().reused;
    auto copy = vault->sync_copy();
    SyncChanges changes;
    auto& r = held(changes, *vault, 4);
    r.item.password.set("Xk9#mQ2$vL7@pR4!zT6&wB3^");
    if (*c.title != '\0') r.item.title.set(c.title);
    r.item.revision = r.synced_revision = 3;
    Id const pulled = r.item.item_id;
    auto written = host::write_sync(*copy, std::move(changes), entry_at(*vault, 9));
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(vault->take_sync(std::move(*written)));

    EXPECT_EQ(vault->health_summary().reused, reused_before - 1);
    auto reopened = v.open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(seen(*vault), seen(*reopened));
    EXPECT_EQ(vault->health_summary(), reopened->health_summary());
    for (std::size_t i = 0; i < vault->len(); ++i) {
      EXPECT_EQ(vault->health_flags(i), reopened->health_flags(i)) << "row " << i;
      if (vault->items()[i].item_id == pulled) {
        EXPECT_EQ(vault->health_flags(i).reused, 0);
      }
    }
  }
}

// With an id on two rows, which entry on disk is which row cannot be told: the copy holds every
// row and the write writes every segment anew.
TEST(WriteSync, RepeatedIdsAreWrittenWhole) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  auto twice = sign_in(*vault, "twice", "pw");
  twice.revision = 2;
  auto deleted = twice;
  deleted.title.set("twice, deleted");
  deleted.revision = 3;
  std::vector<host::SyncedRecord> records;
  records.push_back({2, twice, false});
  records.push_back({2, deleted, true});
  records.push_back({0, sign_in(*vault, "other", "pw"), false});
  ASSERT_TRUE(vault->apply_sync(std::move(records), entry_at(*vault, 1)));

  auto copy = vault->sync_copy();
  ASSERT_TRUE(copy->every_row_loaded);
  EXPECT_EQ(copy->loaded.size(), 3u);
  SyncChanges changes;
  changes.changed = std::move(copy->loaded);
  changes.changed[2].synced_revision = changes.changed[2].item.revision;  // the deletion was taken
  auto written = host::write_sync(*copy, std::move(changes), entry_at(*vault, 3));
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(vault->take_sync(std::move(*written)));
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(seen(*vault), seen(*reopened));
  EXPECT_TRUE(reopened->deletion_records().empty());
  EXPECT_EQ(reopened->len(), 2u);
}

// Each write that adds one small item leaves a small segment behind; the next write takes it
// in again, so the segments stay few however many such writes come.
TEST(WriteSync, SmallSegmentsDoNotPileUp) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_NO_FATAL_FAILURE(fill(*vault));
  for (int round = 0; round < 40; ++round) {
    auto copy = vault->sync_copy();
    SyncChanges changes;
    add(changes, sign_in(*vault, "small " + std::to_string(round), "pw"), 1);
    auto written = host::write_sync(*copy, std::move(changes), entry_at(*vault, 2 + round));
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(vault->take_sync(std::move(*written)));
    EXPECT_LE(vault->manifest().segment_count, 4u) << "round " << round;
  }
  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(seen(*vault), seen(*reopened));
  EXPECT_EQ(reopened->len(), 70u);
}

}  // namespace
}  // namespace kelvane::support
