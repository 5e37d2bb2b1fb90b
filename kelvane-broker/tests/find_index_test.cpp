// Find's kept index: calls over a vault with an edition answer what calls that search every
// item afresh answer, before and after a change of the vault (a new edition), and the index is
// made again only for a new edition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk.hpp"
#include "kelvane/broker/listing.hpp"

namespace kelvane::support {
namespace {

std::vector<std::string> titles(json::Array const& entries) {
  std::vector<std::string> out;
  for (auto const& entry : entries) out.push_back(text_member(std::get<json::Object>(entry.data), "title"));
  return out;
}

TEST(FindIndex, AnswersAsAFreshSearchAcrossChanges) {
  std::vector<item::Item> items = {agent_item(1, "GitHub deploy", "*.github.com"), agent_item(2, "ÉCOLE Portal"),
                                   agent_item(3, "Mail"), make_item(4, "GitHub private")};
  items[1].website.set("https://PORTAL.example.org");
  broker::FindIndex index;
  uint64_t edition = 7;
  std::vector<std::string> const queries = {"", "github", "école", "*.github", "portal.example.org", "deploy x"};
  auto check = [&](char const* when) {
    SCOPED_TRACE(when);
    for (std::string const& query : queries) {
      SCOPED_TRACE(query);
      broker::FindIndex scratch;
      EXPECT_EQ(titles(broker::find_entries(index, broker::OpenVault{items, {}, edition}, query)),
                titles(broker::find_entries(scratch, broker::OpenVault{items, {}, 0}, query)));
      EXPECT_EQ(index.edition, edition);
      EXPECT_TRUE(scratch.items.empty());  // nothing is kept for a vault without an edition
    }
  };
  check("first calls");
  items[0].title.set("Deploy X");
  items[2].agent_policy.allow = false;
  items[3].agent_policy.allow = true;
  ++edition;
  check("after a change");
  items.erase(items.begin());
  ++edition;
  check("after a removal");

  broker::forget_find_index(index);
  EXPECT_EQ(index.edition, 0u);
  EXPECT_TRUE(index.items.empty());
}

TEST(FindIndex, KeptWhileTheEditionStays) {
  std::vector<item::Item> items = {agent_item(1, "GitHub deploy")};
  broker::FindIndex index;
  (void)broker::find_entries(index, broker::OpenVault{items, {}, 3}, "git");
  ASSERT_EQ(index.items.size(), 1u);
  // A stand-in text only the kept index holds shows that the next call searched it.
  index.items[0].title = "kept only";
  EXPECT_EQ(titles(broker::find_entries(index, broker::OpenVault{items, {}, 3}, "kept only")),
            std::vector<std::string>{"GitHub deploy"});
  EXPECT_TRUE(broker::find_entries(index, broker::OpenVault{items, {}, 4}, "kept only").empty());
}

}  // namespace
}  // namespace kelvane::support
