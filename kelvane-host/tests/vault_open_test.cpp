#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "kelvane/core/tlv.hpp"
#include "kelvane/host/vault.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

using host::UnlockError;
using host::UnlockErrorKind;

// What a manifest slot holds for one row of the choice table.
struct Slot {
  enum Kind { Absent, Valid, Damaged, TooLong, Folder } kind = Absent;
  uint64_t counter = 0;
  uint32_t next_segment = 0;  // tells the slots apart after opening
};

void lay_slot(fs::path const& path, Slot const& slot) {
  switch (slot.kind) {
    case Slot::Absent: break;
    case Slot::Valid: {
      store::Manifest manifest;
      manifest.counter = slot.counter;
      manifest.next_segment = slot.next_segment;
      put_manifest(path, manifest);
      break;
    }
    case Slot::Damaged: {
      store::Manifest manifest;
      manifest.counter = slot.counter;
      put_manifest(path, manifest);
      auto bytes = file_bytes(path);
      bytes[100] ^= 0x01;
      put_bytes(path, bytes);
      break;
    }
    case Slot::TooLong: {
      std::vector<uint8_t> bytes(store::MANIFEST_SIZE + 1, 0);
      put_bytes(path, bytes);
      break;
    }
    case Slot::Folder: fs::create_directory(path); break;
  }
}

TEST(Open, ManifestChoice) {
  using S = Slot;
  struct Case {
    char const* why;
    Slot a, b;
    std::optional<uint32_t> chosen;  // next segment number of the manifest used; none: Damaged
  } const cases[] = {
      {"higher counter wins", {S::Valid, 8, 80}, {S::Valid, 9, 90}, 90},
      {"higher counter wins from either slot", {S::Valid, 12, 120}, {S::Valid, 11, 110}, 120},
      {"a damaged slot is ignored", {S::Valid, 10, 100}, {S::Damaged, 11}, 100},
      {"a damaged slot is ignored (B)", {S::Damaged, 12}, {S::Valid, 11, 110}, 110},
      {"a slot too long to be a manifest is ignored", {S::TooLong}, {S::Valid, 3, 30}, 30},
      {"equal counters take A", {S::Valid, 7, 71}, {S::Valid, 7, 72}, 71},
      {"only A", {S::Valid, 4, 40}, {S::Absent}, 40},
      {"only B", {S::Absent}, {S::Valid, 1, 10}, 10},
      {"neither present: an empty vault", {S::Absent}, {S::Absent}, 1},
      {"A damaged, B absent", {S::Damaged, 2}, {S::Absent}, std::nullopt},
      {"both damaged", {S::Damaged, 2}, {S::Damaged, 3}, std::nullopt},
      // A manifest that cannot be read is not a missing one: it may be the current one.
      {"A unreadable, B absent", {S::Folder}, {S::Absent}, std::nullopt},
      {"A unreadable, B valid", {S::Folder}, {S::Valid, 5, 50}, std::nullopt},
      {"A valid, B unreadable", {S::Valid, 6, 60}, {S::Folder}, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    JoinedVault v;
    lay_slot(v.folder / host::MANIFEST_A_FILE, c.a);
    lay_slot(v.folder / host::MANIFEST_B_FILE, c.b);
    auto vault = host::Vault::open(v.folder, test_account().account_unlock_key.span());
    if (!c.chosen) {
      EXPECT_EQ(vault.error(), UnlockErrorKind::Damaged);
      continue;
    }
    ASSERT_TRUE(vault.has_value());
    EXPECT_EQ((*vault)->manifest().next_segment, *c.chosen);
    EXPECT_EQ((*vault)->len(), 0u);
  }
}

// Writes one segment of hand-made entries, sealed with the vault's keys.
struct EntrySpec {
  // Ways an entry of this vault can fail to open.
  enum Fault { None, KeyBoxOfAnotherItem, OtherRevision, OtherKind, NotAnEntry };
  char const* title;
  uint64_t revision;
  uint64_t synced_revision;
  bool deleted;
  bool other_vault = false;
  Fault fault = None;
};

void put_segment(host::Vault const& vault, uint32_t number, std::vector<EntrySpec> const& specs) {
  auto const& t = test_account();
  auto random = platform::os_random();
  std::vector<uint8_t> plaintext(store::SEGMENT_MAX_PLAINTEXT);
  tlv::TlvWriter writer(plaintext, true);
  std::vector<uint8_t> work(item::MAX_RECORD), sealed(item::MAX_SEALED);
  for (auto const& spec : specs) {
    if (spec.fault == EntrySpec::NotAnEntry) {
      std::array<uint8_t, 10> const junk{};
      ASSERT_TRUE(tlv::tlv_put_bytes(writer, 1, junk));
      continue;
    }
    auto it = sign_in(vault, spec.title, "pw");
    it.revision = spec.revision;
    if (spec.other_vault) it.vault_id[0] ^= 1;
    auto length = item::seal_item(it, random, work, sealed).value();
    store::ItemEntry entry;
    entry.sealed_record = std::span<uint8_t const>(sealed.data(), length);
    entry.vault_id = it.vault_id;
    entry.item_id = it.item_id;
    entry.revision = spec.revision;
    auto boxed_for = it.item_id;
    if (spec.fault == EntrySpec::KeyBoxOfAnotherItem) boxed_for[0] ^= 1;
    entry.item_key_box = crypto::seal_item_key(random, vault.vault_key(), it.item_key.span(), it.vault_id, boxed_for,
                                               vault.vault_key_epoch())
                             .value();
    if (spec.fault == EntrySpec::OtherRevision) ++entry.revision;
    entry.synced_revision = spec.synced_revision;
    entry.kind = static_cast<uint16_t>(spec.fault == EntrySpec::OtherKind ? item::ItemKind::PrivateNote : it.kind);
    entry.deleted = spec.deleted;
    ASSERT_TRUE(store::write_item_entry(entry, writer));
  }
  auto length = tlv::tlv_finish(writer).value();
  std::vector<uint8_t> file(store::SEGMENT_MAX_FILE);
  auto size = store::seal_segment(random, t.local_storage_key.span(), t.account.account_id, number,
                                  std::span(plaintext).first(length), file)
                  .value();
  file.resize(size);
  put_bytes(vault.folder() / std::string(store::segment_file_name(number).as_str()), file);
}

void list_segments(fs::path const& folder, uint64_t counter, std::vector<uint32_t> const& numbers) {
  store::Manifest manifest;
  manifest.counter = counter;
  for (uint32_t n : numbers) manifest.segments[manifest.segment_count++] = n;
  manifest.next_segment = numbers.empty() ? 1 : numbers.back() + 1;
  put_manifest(folder / (counter % 2 == 0 ? host::MANIFEST_A_FILE : host::MANIFEST_B_FILE), manifest);
}

TEST(Open, EntriesOfOtherVaultsAndDeletionsTheServerHasAreSkipped) {
  JoinedVault v;
  auto empty = v.open();
  ASSERT_TRUE(empty);
  put_segment(*empty, 1,
              {
                  {"kept", 1, 0, false},
                  {"other vault", 1, 0, false, true},
                  {"deletion the server has", 3, 3, true},
                  {"synced", 4, 4, false},
                  {"deletion still to send", 5, 4, true},
              });
  put_segment(*empty, 2, {{"second segment", 2, 1, false}});
  list_segments(v.folder, 1, {1, 2});

  auto vault = v.open();
  ASSERT_TRUE(vault);
  EXPECT_EQ(titles_of(vault->items()), (std::vector<std::string>{"kept", "second segment", "synced"}));
  EXPECT_EQ(titles_of(vault->deletion_records()), std::vector<std::string>{"deletion still to send"});
  ASSERT_EQ(vault->revisions().size(), 3u);  // synced, deletion still to send, second segment
  EXPECT_EQ(vault->synced_revision(vault->deletion_records()[0].item_id), 4u);
  EXPECT_EQ(vault->deletion_records()[0].revision, 5u);
  for (auto const& it : vault->items()) {
    SCOPED_TRACE(it.title.as_str());
    EXPECT_EQ(it.password.as_str(), "pw");
    EXPECT_EQ(vault->synced_revision(it.item_id).has_value(), it.title.as_str() != "kept");
  }
}

// An entry of this vault that does not open makes the vault damaged: skipping it would let the
// next save drop the item for good.
TEST(Open, AnEntryOfThisVaultThatDoesNotOpenIsDamaged) {
  using F = EntrySpec::Fault;
  struct Case {
    char const* why;
    F fault;
    bool deleted;
  } const cases[] = {
      {"item-key box sealed for another item", F::KeyBoxOfAnotherItem, false},
      {"revision other than the record was sealed under", F::OtherRevision, false},
      {"kind other than the record was sealed under", F::OtherKind, false},
      {"a deletion whose item-key box does not open", F::KeyBoxOfAnotherItem, true},
      {"an element that is not an item entry", F::NotAnEntry, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    JoinedVault v;
    auto empty = v.open();
    ASSERT_TRUE(empty);
    put_segment(*empty, 1, {{"good", 1, 0, false}, {"bad", 2, 1, c.deleted, false, c.fault}});
    list_segments(v.folder, 1, {1});
    EXPECT_EQ(host::Vault::open(v.folder, test_account().account_unlock_key.span()).error(), UnlockErrorKind::Damaged);
  }
}

TEST(Open, EverySegmentTheManifestListsMustOpenUnderItsNumber) {
  struct Case {
    char const* why;
    std::vector<uint32_t> listed;
  } const cases[] = {
      {"a listed segment file is missing", {1, 7}},
      {"a file under another number's name", {1, 3}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    JoinedVault v;
    auto empty = v.open();
    ASSERT_TRUE(empty);
    put_segment(*empty, 1, {{"one", 1, 0, false}});
    put_segment(*empty, 2, {{"two", 1, 0, false}});
    fs::copy_file(v.folder / "CV000002.SEG", v.folder / "CV000003.SEG");
    list_segments(v.folder, 1, c.listed);
    EXPECT_EQ(host::Vault::open(v.folder, test_account().account_unlock_key.span()).error(), UnlockErrorKind::Damaged);
  }
}

TEST(Open, AChangedSegmentIsDamaged) {
  JoinedVault v;
  auto empty = v.open();
  ASSERT_TRUE(empty);
  put_segment(*empty, 1, {{"one", 1, 0, false}});
  list_segments(v.folder, 1, {1});
  auto bytes = file_bytes(v.folder / "CV000001.SEG");
  bytes[bytes.size() / 2] ^= 0x80;
  put_bytes(v.folder / "CV000001.SEG", bytes);
  EXPECT_EQ(host::Vault::open(v.folder, test_account().account_unlock_key.span()).error(), UnlockErrorKind::Damaged);
}

TEST(Open, ItemSourceShowsTheVaultAndTheEmptySourceNothing) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->save_item(sign_in(*vault, "Bank", "password")).has_value());  // a common password: weak

  auto source = vault->item_source();
  ASSERT_EQ(source.len(source.context), 1u);
  EXPECT_EQ(source.item(source.context, 0).title.as_str(), "Bank");
  EXPECT_EQ(source.health_flags(source.context, 0).checked, 1);
  EXPECT_EQ(source.health_flags(source.context, 0).weak, 1);
  EXPECT_EQ(source.health_flags(source.context, 1), health::HealthFlags{});  // past the end
  EXPECT_EQ(source.health_summary(source.context).checked, 1u);

  auto none = host::empty_item_source();
  EXPECT_EQ(none.len(none.context), 0u);
  EXPECT_EQ(none.health_flags(none.context, 0), health::HealthFlags{});
  EXPECT_EQ(none.health_summary(none.context), health::HealthReport{});
}

}  // namespace
}  // namespace kelvane::support
