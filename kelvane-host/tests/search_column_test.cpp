// The open vault's search column is made again with every change of its items, so the list's
// search, which reads it instead of the items, always sees what the items hold.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kelvane::support
