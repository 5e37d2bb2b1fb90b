#include "kelvane/broker/quit.hpp"

#include <gtest/gtest.h>

#include "desk.hpp"

namespace kelvane::support {
namespace {

// Every call waiting for the owner as Kelvane quits is told so, in the words of what it asked:
// nothing was done, paired or saved, and nothing is left waiting.
TEST(Quit, EveryCallWaitingForTheOwnerIsToldThatKelvaneQuit) {
  Desk desk;
  TestClient alice{1};
  TestClient bob{2};
  TestClient newcomer{5};
  desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor")};
  desk.items = {agent_item(1, "GitHub deploy", "api.example.com")};
  std::string const item = id_text(desk.items[0]);
  auto offer = [&](std::string title) {
    proto::Call::OfferItem offered;
    offered.title = std::move(title);
    offered.item_type = "api_key";
    offered.website = "https://vetora.example.com";
    offered.key = "vk-123456";
    offered.ctx = alice.context(T0, "keep the key");
    return call_of(std::move(offered));
  };
  struct Case {
    std::string_view why;
    Waiting waiting;
    std::string_view text;
  } cases[] = {
      {"the approval shown",
       desk.send(alice, call_of(proto::Call::Http{item, "GET", "https://api.example.com/a", {}, std::nullopt, "",
                                                  alice.context(T0, "deploy")})),
       broker::QUIT_BEFORE_OWNER},
      {"an approval queued behind it",
       desk.send(bob, call_of(proto::Call::Http{item, "POST", "https://api.example.com/b", {}, std::nullopt, "",
                                                bob.context(T0, "deploy again")})),
       broker::QUIT_BEFORE_OWNER},
      {"a verification", desk.send(alice, call_of(proto::Call::Verify{"release v2", alice.context(T0, "release")})),
       broker::QUIT_BEFORE_OWNER},
      {"a pairing", desk.send(newcomer, call_of(proto::Call::Pair{"Codex", "LAPTOP-2", "K7-2Q", newcomer.context(T0)})),
       broker::QUIT_BEFORE_PAIRING},
      {"the offer shown", desk.send(alice, offer("First key")), broker::QUIT_BEFORE_OFFER},
      {"an offer waiting behind it", desk.send(alice, offer("Second key")), broker::QUIT_BEFORE_OFFER},
  };
  for (auto& c : cases) ASSERT_FALSE(c.waiting.answered()) << c.why << ": " << c.waiting.reply().text;

  broker::answer_all_on_quit(desk.b, *desk.ui);
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.waiting.reply(), broker::refusal(c.text));
  }
  EXPECT_EQ(desk.b.clients.size(), 2u);
  EXPECT_EQ(desk.items.size(), 1u);
  EXPECT_FALSE(desk.b.shown || desk.b.pairing || desk.b.verification || desk.b.offer);
  EXPECT_TRUE(desk.b.approvals.empty());
  EXPECT_TRUE(desk.b.offers.empty());
  EXPECT_FALSE(desk.ui->approval.has_value());
  EXPECT_EQ(desk.ui->agent_notice_open, 0u);
}

}  // namespace
}  // namespace kelvane::support
