// Sync runs between two data folders signed into one account on the test server.
#include <gtest/gtest.h>

#include "kelvane/support/random.hpp"
#include "kelvane/wire/codec.hpp"
#include "two_devices.hpp"

namespace kelvane::sync::testing {
namespace {

using engine::SyncReport;

// The uploads the server's log holds.
int uploads_logged(peers::SyncServer& server) {
  int puts = 0;
  for (auto const& line : server.log()) puts += line.rfind("PUT ", 0) == 0;
  return puts;
}

TEST_F(TwoDevices, AddEditAndDeletePropagate) {
  Id const id = add_item(*a, "Mail");
  EXPECT_EQ(synced(*a), (SyncReport{0, 1, 0}));
  EXPECT_EQ(synced(*b), (SyncReport{1, 0, 0}));
  ASSERT_NE(find(*b, id), nullptr);
  EXPECT_EQ(find(*b, id)->password.as_str(), "pw");
  EXPECT_EQ(find(*b, id)->revision, 1u);

  edit(*b, id, [](item::Item& item) { item.password.set("new password"); });
  EXPECT_EQ(synced(*b), (SyncReport{0, 1, 0}));
  EXPECT_EQ(synced(*a), (SyncReport{1, 0, 0}));
  EXPECT_EQ(find(*a, id)->password.as_str(), "new password");
  EXPECT_EQ(find(*a, id)->revision, 2u);

  ASSERT_TRUE(a->delete_item(id));
  EXPECT_EQ(synced(*a), (SyncReport{0, 1, 0}));
  EXPECT_TRUE(a->deletion_records().empty()) << "a deletion the server holds is dropped";
  EXPECT_EQ(synced(*b), (SyncReport{1, 0, 0}));
  EXPECT_EQ(find(*b, id), nullptr);
  EXPECT_TRUE(b->deletion_records().empty());

  // Nothing changed anywhere: nothing is pushed or pulled.
  EXPECT_EQ(synced(*a), (SyncReport{0, 0, 0}));
  EXPECT_EQ(synced(*b), (SyncReport{0, 0, 0}));
}

TEST_F(TwoDevices, BothSidesEditingOneItemGiveTheMergeAndAConflictCopy) {
  Id const id = add_item(*a, "Bank");
  synced(*a);
  synced(*b);
  edit(*a, id, [](item::Item& item) { item.password.set("from a"); });
  edit(*b, id, [](item::Item& item) { item.password.set("from b"); });
  EXPECT_EQ(synced(*a), (SyncReport{0, 1, 0}));
  // b pulls a's version, merges (a conflict on the password: b's own is kept), copies its own
  // version, and pushes both.
  EXPECT_EQ(synced(*b), (SyncReport{1, 2, 1}));
  ASSERT_NE(find(*b, id), nullptr);
  EXPECT_EQ(find(*b, id)->password.as_str(), "from b");
  EXPECT_EQ(find(*b, id)->revision, 3u);
  auto const* copy = find_titled(*b, "Bank (conflict from Test Desk)");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->item_id, id);
  EXPECT_EQ(copy->password.as_str(), "from b");
  EXPECT_FALSE(std::equal(copy->item_key.bytes, copy->item_key.bytes + 32, find(*b, id)->item_key.bytes))
      << "the copy has an item key of its own";

  EXPECT_EQ(synced(*a), (SyncReport{2, 0, 0}));
  EXPECT_EQ(a->len(), 2u);
  EXPECT_NE(find_titled(*a, "Bank (conflict from Test Desk)"), nullptr);
}

TEST_F(TwoDevices, ARemoteDeleteOfALocallyEditedItemBringsItBack) {
  Id const id = add_item(*a, "Shop");
  synced(*a);
  synced(*b);
  ASSERT_TRUE(a->delete_item(id));
  synced(*a);  // the server now holds revision 2, deleted
  edit(*b, id, [](item::Item& item) { item.note.set("still needed"); });
  EXPECT_EQ(synced(*b), (SyncReport{1, 1, 0}));
  ASSERT_NE(find(*b, id), nullptr);
  EXPECT_EQ(find(*b, id)->revision, 3u) << "the remote revision plus one";
  EXPECT_EQ(synced(*a), (SyncReport{1, 0, 0}));
  ASSERT_NE(find(*a, id), nullptr);
  EXPECT_EQ(find(*a, id)->note.as_str(), "still needed");
}

// b takes in one run an item's first record, then its edit, and an item's first record, then
// its deletion: the item b never had and that is gone leaves nothing behind. What b holds is
// what its files hold.
TEST_F(TwoDevices, LaterRecordsOfANewItemInOneRunChangeItInPlace) {
  Id const kept = add_item(*a, "Kept");
  Id const gone = add_item(*a, "Gone");
  synced(*a);
  edit(*a, kept, [](item::Item& item) { item.password.set("edited"); });
  ASSERT_TRUE(a->delete_item(gone));
  EXPECT_EQ(synced(*a), (SyncReport{0, 2, 0}));

  EXPECT_EQ(synced(*b), (SyncReport{4, 0, 0}));
  auto reopened = host::Vault::open(b->folder(), shared->unlock_key.span());
  ASSERT_TRUE(reopened);
  for (host::Vault const* vault : {b.get(), reopened->get()}) {
    ASSERT_EQ(vault->len(), 1u);
    EXPECT_EQ(vault->items()[0].password.as_str(), "edited");
    EXPECT_EQ(vault->items()[0].revision, 2u);
    EXPECT_EQ(vault->synced_revision(kept), 2u);
    EXPECT_EQ(vault->synced_revision(gone), std::nullopt);
    EXPECT_TRUE(vault->deletion_records().empty());
  }
  EXPECT_EQ(synced(*b), (SyncReport{0, 0, 0}));
}

TEST_F(TwoDevices, FiveHundredAndOneRecordsArriveOverTwoPages) {
  add_items(*a, 501);
  EXPECT_EQ(synced(*a), (SyncReport{0, 501, 0}));
  server().clear_log();
  EXPECT_EQ(synced(*b), (SyncReport{501, 0, 0}));
  EXPECT_EQ(b->len(), 501u);
  int pages = 0;
  for (auto const& line : server().log()) pages += line.find("/changes?cursor=") != std::string::npos;
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(b->sync_entry()->cursor, 501u);
}

TEST_F(TwoDevices, ADroppedConnectionMidPullKeepsWhatArrived) {
  add_items(*a, 501);
  synced(*a);
  peers::Knob drop;
  drop.skip = 1;
  drop.times = 1;
  drop.drop = true;
  server().set_knob("changes", drop);
  auto report = sync(*b);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, SyncErrorKind::Unreachable);
  EXPECT_EQ(b->len(), 500u) << "the first page was merged and written";
  EXPECT_EQ(b->sync_entry()->cursor, 500u);
  EXPECT_EQ(synced(*b), (SyncReport{1, 0, 0}));
  EXPECT_EQ(b->len(), 501u);
}

TEST_F(TwoDevices, AConflictOnEveryUploadPullsEightTimesThenSucceeds) {
  add_item(*a, "Stuck");
  peers::Knob conflict;
  conflict.status = 409;
  conflict.body = R"({"error":"conflict","message":"m","revision":0,"change_seq":0,"head":""})";
  server().set_knob("put", conflict);
  server().clear_log();
  EXPECT_EQ(synced(*a), (SyncReport{0, 0, 0}));
  int pulls = 0;
  for (auto const& line : server().log()) pulls += line.find("/changes?") != std::string::npos;
  EXPECT_EQ(pulls, 8);
  server().clear_knobs();
  EXPECT_EQ(synced(*a), (SyncReport{0, 1, 0})) << "the change stayed for the next run";
}

// Each upload is made while the one before it is in flight, yet the first that fails still ends
// the run's pushing there: nothing after it reaches the server, and the next run sends the rest
// on the chain the accepted ones left, which the other device then takes whole. An upload whose
// kept connection the server drops without a byte of answer (once it kept the upload, or before
// it took it) went out once: the client never sends the same signed request again on a new
// connection, which the server would refuse as a repeated signature (the run would then end as
// refused credentials instead of a failed connection).
TEST_F(TwoDevices, NothingAfterAFailedUploadIsSent) {
  auto failing = [](int status, bool drop, peers::Knob::HangUp hang_up) {
    peers::Knob fail;
    fail.skip = 2;
    fail.times = 1;
    fail.status = status;
    fail.drop = drop;
    fail.hang_up = hang_up;
    return fail;
  };
  using HangUp = peers::Knob::HangUp;
  struct Case {
    char const* why;
    peers::Knob knob;
    SyncErrorKind kind;
    SyncReport next;
    uint64_t other_pulls;
  } const cases[] = {
      {"the server fails it", failing(500, false, HangUp::No), SyncErrorKind::ServerError, {0, 4, 0}, 6},
      {"the connection drops before its answer", failing(0, true, HangUp::No), SyncErrorKind::Unreachable, {0, 4, 0},
       6},
      {"the connection closes unanswered before the server took it", failing(0, false, HangUp::BeforeHandling),
       SyncErrorKind::Unreachable, {0, 4, 0}, 6},
      // The server kept the third upload: its upload again meets that record, which the next run
      // takes in before it sends the item once more on top of it (the other device sees both).
      {"the connection closes unanswered after the server kept it", failing(0, false, HangUp::AfterHandling),
       SyncErrorKind::Unreachable, {1, 4, 0}, 7},
  };
  std::size_t items = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    add_items(*a, 6);
    items += 6;
    server().set_knob("put", c.knob);
    server().clear_log();
    auto report = sync(*a);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind, c.kind);
    EXPECT_EQ(uploads_logged(server()), 3) << "two accepted, then the one that failed, once";
    server().clear_knobs();
    EXPECT_EQ(synced(*a), c.next);
    EXPECT_EQ(synced(*a), (SyncReport{0, 0, 0})) << "nothing is left to send";
    EXPECT_EQ(synced(*b).pulled, c.other_pulls);
    EXPECT_EQ(b->len(), items);
  }
}

// The server's history edited so that it no longer continues what b saw.
struct Tamper {
  char const* why;
  void (*edit)(peers::ServerVault& vault);
};

TEST_F(TwoDevices, ABrokenHistoryIsKindSevenAndLeavesTheVaultUnchanged) {
  add_item(*a, "one");
  add_item(*a, "two");
  add_item(*a, "three");
  synced(*a);
  auto const snapshot_with_records = [&] {
    peers::ServerState state;
    server().with_state([&](peers::ServerState& s) { state = s; });
    return state;
  }();

  Tamper const cases[] = {
      {"a gap in the sequence numbers", [](peers::ServerVault& v) { v.log[2].change_seq = 4; }},
      {"a record that does not continue the chain", [](peers::ServerVault& v) { v.log[1].record[5] ^= 1; }},
      {"a head that is not the chain's", [](peers::ServerVault& v) { v.log[0].head = v.log[1].head; }},
      {"a bad head signature of a known device",
       [](peers::ServerVault& v) { v.log[1].head_sig = v.log[0].head_sig; }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    server().with_state([&](peers::ServerState& s) {
      s = snapshot_with_records;
      for (auto& [id, vault] : s.vaults) c.edit(vault);
    });
    auto const before = files_of(b->folder());
    auto report = sync(*b);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, SyncErrorKind::HistoryMismatch);
    EXPECT_EQ(files_of(b->folder()), before);
    EXPECT_EQ(b->len(), 0u);
  }

  // The head going back below what b has seen.
  server().with_state([&](peers::ServerState& s) { s = snapshot_with_records; });
  synced(*b);
  auto const before = files_of(b->folder());
  server().with_state([](peers::ServerState& s) {
    for (auto& [id, vault] : s.vaults) {
      vault.log.resize(1);
      vault.change_seq = 1;
    }
  });
  auto report = sync(*b);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, SyncErrorKind::HistoryMismatch);
  EXPECT_EQ(files_of(b->folder()), before);
  EXPECT_EQ(b->len(), 3u);
}

// A long page is checked on several threads, and one of a new device's pages is opened there
// too: a bad record deep in it still stops the run, and nothing of the page is kept.
TEST_F(TwoDevices, ABrokenRecordDeepInALongPageIsKindSeven) {
  add_items(*a, 300);
  synced(*a);
  peers::ServerState good;
  server().with_state([&](peers::ServerState& s) { good = s; });

  Tamper const cases[] = {
      {"a gap in the sequence numbers", [](peers::ServerVault& v) { v.log[250].change_seq = 1000; }},
      {"a record that does not continue the chain", [](peers::ServerVault& v) { v.log[250].record[5] ^= 1; }},
      {"a sealed body changed under a head signed as it was",
       [](peers::ServerVault& v) {
         char& c = v.log[250].record[v.log[250].record.size() - 3];
         c = c == 'A' ? 'B' : 'A';
       }},
      {"a head that is not the chain's", [](peers::ServerVault& v) { v.log[250].head = v.log[251].head; }},
      {"a bad head signature of a known device",
       [](peers::ServerVault& v) { v.log[250].head_sig = v.log[249].head_sig; }},
      {"the last record's signature", [](peers::ServerVault& v) { v.log[299].head_sig = v.log[0].head_sig; }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    server().with_state([&](peers::ServerState& s) {
      s = good;
      for (auto& [id, vault] : s.vaults) c.edit(vault);
    });
    auto const before = files_of(b->folder());
    auto report = sync(*b);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, SyncErrorKind::HistoryMismatch);
    EXPECT_EQ(files_of(b->folder()), before);
    EXPECT_EQ(b->len(), 0u);
  }

  server().with_state([&](peers::ServerState& s) { s = good; });
  EXPECT_EQ(synced(*b), (SyncReport{300, 0, 0}));
  EXPECT_EQ(b->len(), 300u);
  EXPECT_EQ(b->sync_entry()->cursor, 300u);
}

TEST_F(TwoDevices, ADeviceWithABadCertificateIsTakenOnTheChainAlone) {
  add_item(*a, "from a");
  synced(*a);
  std::string const a_device = wire::encode_id(a->header().device_id);
  server().with_state([&](peers::ServerState& s) {
    auto& device = s.devices.at(a_device);
    device.device_cert[3] = device.device_cert[3] == 'A' ? 'B' : 'A';
    // Its records' signatures no longer matter: the device is unknown to b.
    for (auto& [id, vault] : s.vaults)
      for (auto& record : vault.log)
        if (record.device_id == a_device) record.head_sig = std::string(86, 'A');
  });
  EXPECT_EQ(synced(*b), (SyncReport{1, 0, 0}));
  EXPECT_NE(find_titled(*b, "from a"), nullptr);
}

TEST_F(TwoDevices, TheFirstRunOfANewVaultStartsFromZero) {
  EXPECT_FALSE(b->sync_entry().has_value() && b->sync_entry()->cursor != 0);
  server().clear_log();
  synced(*b);
  auto const log = server().log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "GET /v1/devices");
  EXPECT_NE(log[1].find("/changes?cursor=0&limit=500"), std::string::npos);
}

TEST_F(TwoDevices, AFailedConflictCopyLeavesThePositionBeforeItsChange) {
  // Pushed in display order: "alpha" takes change 3, "beta" change 4.
  Id const first = add_item(*a, "alpha");
  Id const clash = add_item(*a, "beta");
  synced(*a);
  synced(*b);
  edit(*a, first, [](item::Item& item) { item.note.set("a1"); });
  edit(*a, clash, [](item::Item& item) { item.password.set("a2"); });
  synced(*a);  // changes 3 (first) and 4 (clash)
  edit(*b, clash, [](item::Item& item) { item.password.set("b2"); });

  support::FailingRandom no_random;
  Services const broken{shared->clock.clock(), no_random.source()};
  auto report = sync(*b, broken);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), (SyncError{SyncErrorKind::Local, {}, 1}));
  EXPECT_EQ(b->sync_entry()->cursor, 3u) << "past the merged change, not past the one whose copy failed";
  EXPECT_EQ(find(*b, first)->note.as_str(), "a1");
  EXPECT_EQ(find(*b, clash)->password.as_str(), "b2");

  EXPECT_EQ(synced(*b), (SyncReport{1, 2, 1})) << "the change was not lost";
  EXPECT_NE(find_titled(*b, "beta (conflict from Test Desk)"), nullptr);
}

TEST_F(TwoDevices, ADeviceWithoutASessionIsKindEight) {
  support::TempDir other;
  auto created = host::create_vault(other.path, "solo@example.org", PASSWORD, 1'700'000'000);
  ASSERT_TRUE(created);
  auto report = sync(*created->vault);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, SyncErrorKind::NoSession);
}

TEST_F(TwoDevices, AFailureBeforeTheDeviceListChangesNothing) {
  add_item(*a, "x");
  synced(*a);
  peers::Knob down;
  down.status = 503;
  server().set_knob("devices", down);
  auto const before = files_of(b->folder());
  auto report = sync(*b);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), sync_error(SyncErrorKind::ServerError, "status_503"));
  EXPECT_EQ(files_of(b->folder()), before);
}

}  // namespace
}  // namespace kelvane::sync::testing
