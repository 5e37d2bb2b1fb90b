// The open vault's search column is made again with every change of its items, so the list's
// search, which reads it instead of the items, always sees what the items hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelvane/host/vault.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = host::fold_for_search(c);
  return out;
}

// Whether the vault's source hands out a column that holds each item's texts, marks and id.
void expect_column_holds_the_items(host::Vault const& vault) {
  host::ItemSource const source = vault.item_source();
  host::SearchColumn const* column = host::search_column_of(source);
  ASSERT_NE(column, nullptr);
  for (std::size_t i = 0; i < vault.len(); ++i) {
    item::Item const& it = vault.item(i);
    SCOPED_TRACE(it.title.as_str());
    EXPECT_EQ(column->field(i, 0), folded(it.title.as_str()));
    EXPECT_EQ(column->field(i, 1), folded(it.username.as_str()));
    EXPECT_EQ(column->field(i, 2), folded(it.website.as_str()));
    EXPECT_EQ(column->has_code(i), it.otp.has_value());
    health::HealthFlags const f = vault.health_flags(i);
    EXPECT_EQ(column->has_problem(i), (f.weak | f.reused | f.expiring_soon | f.expired) != 0);
    EXPECT_EQ(column->id(i), it.item_id);
  }
}

TEST(SearchColumn, FollowsEveryChangeOfTheItems) {
  JoinedVault v;
  auto vault = v.open();
  ASSERT_TRUE(vault);
  ASSERT_NO_FATAL_FAILURE(expect_column_holds_the_items(*vault));

  auto mail = sign_in(*vault, "Mail", "hunter2");  // a weak password: a problem
  mail.username.set("Ana@Example.com");
  mail.website.set("https://MAIL.example.com");
  ASSERT_TRUE(vault->save_item(mail).has_value());
  auto bank = sign_in(*vault, "Bank", "a long and unusual passphrase, not reused");
  ASSERT_TRUE(vault->save_item(bank).has_value());
  ASSERT_NO_FATAL_FAILURE(expect_column_holds_the_items(*vault));

  bank.title.set("Äpfel Bank");  // renamed: its place in the list moves
  ASSERT_TRUE(vault->save_item(bank).has_value());
  ASSERT_NO_FATAL_FAILURE(expect_column_holds_the_items(*vault));

  ASSERT_TRUE(vault->delete_item(mail.item_id).has_value());
  ASSERT_NO_FATAL_FAILURE(expect_column_holds_the_items(*vault));

  auto synced = sign_in(*vault, "From another device", "another long passphrase of its own");
  std::vector<host::SyncedRecord> records;
  records.push_back({3, synced, false});
  ASSERT_TRUE(vault->apply_sync(std::move(records), store::VaultSyncEntry{.vault_id = vault->vault_id()}));
  ASSERT_NO_FATAL_FAILURE(expect_column_holds_the_items(*vault));

  auto reopened = v.open();
  ASSERT_TRUE(reopened);
  ASSERT_NO_FATAL_FAILURE(expect_column_holds_the_items(*reopened));
}

// A column updated after some items changed in place holds what a column made anew from the
// changed items holds: texts that grew, shrank or emptied, at the front, in the middle and at
// the end, a code added, and health marks that moved on items that did not change.
TEST(SearchColumn, UpdatedInPlaceEqualsMadeAnew) {
  auto base = [] {
    std::vector<item::Item> items(6);
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].title.set("Title " + std::to_string(i));
      items[i].username.set("User" + std::to_string(i) + "@Example.org");
      items[i].website.set("https://Site" + std::to_string(i) + ".example");
      items[i].item_id[0] = static_cast<uint8_t>(i + 1);
    }
    items[2].otp.emplace();
    return items;
  };
  using F = health::HealthFlags;
  struct Change { std::size_t row; char const* title; char const* website; bool code; };
  struct Case { std::vector<Change> changes; std::vector<F> flags; char const* why; } const cases[] = {
      {{{0, "A much longer first title than before", "https://x", false}}, {}, "the first grows"},
      {{{3, "", "", false}}, {}, "one in the middle empties"},
      {{{5, "Last", "https://LAST.example/with/a/long/path", true}}, {}, "the last changes and gains a code"},
      {{{1, "B", "https://b", false}, {4, "A title that grew a lot longer", "", false}}, {}, "one shrinks, one grows"},
      {{{2, "Title 2", "https://Site2.example", false}}, {}, "a code taken away, the texts the same"},
      {{}, {F{1, 0, 1, 0, 0, 0}, {}, {}, F{1, 0, 1, 0, 0, 0}, {}, F{0, 0, 0, 0, 0, 1}}, "marks move, no item changed"},
      {{{0, "\xFF not text", "https://ok", false}}, {}, "a title that is not UTF-8 reads as empty"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<item::Item> items = base();
    std::vector<F> const before(items.size());
    host::SearchColumn updated;
    updated.rebuild(items, before);
    std::vector<std::size_t> changed;
    for (auto const& change : c.changes) {
      item::Item& it = items[change.row];
      std::string_view const title(change.title);
      std::memcpy(it.title.bytes, title.data(), title.size());  // byte by byte: not every title is UTF-8
      it.title.length = title.size();
      it.website.set(change.website);
      if (change.code) it.otp.emplace(); else it.otp.reset();
      changed.push_back(change.row);
    }
    std::vector<F> const flags = c.flags.empty() ? before : c.flags;
    updated.update(items, flags, changed);
    host::SearchColumn made;
    made.rebuild(items, flags);
    ASSERT_EQ(updated.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(i);
      for (std::size_t which = 0; which < host::SearchColumn::FIELDS; ++which)
        EXPECT_EQ(updated.field(i, which), made.field(i, which));
      EXPECT_EQ(updated.has_code(i), made.has_code(i));
      EXPECT_EQ(updated.has_problem(i), made.has_problem(i));
      EXPECT_EQ(updated.id(i), made.id(i));
    }
  }
}

}  // namespace
}  // namespace kelvane::support
