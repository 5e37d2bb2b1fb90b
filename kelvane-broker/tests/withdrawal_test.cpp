#include "kelvane/broker/withdrawal.hpp"

#include <gtest/gtest.h>

#include "desk.hpp"

namespace kelvane::support {

namespace {

struct Withdrawal : ::testing::Test {
  Desk desk;
  TestClient alice{1};
  TestClient bob{2};
  TestClient carol{3};
  TestClient newcomer{5};

  void SetUp() override {
    desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor"), paired(carol, "Aider")};
    desk.items = {agent_item(1, "GitHub deploy", "api.example.com")};
  }
  Waiting http(TestClient& client) {
    return desk.send(client, call_of(proto::Call::Http{id_text(desk.items[0]), "GET", "https://api.example.com/v1", {},
                                                       std::nullopt, "", client.context(T0, "deploy")}));
  }
  Waiting sign_in_offer(std::string user) {
    return desk.send(alice, call_of(proto::Call::SaveOffer{"https://example.com/login", std::move(user), "pw-123456",
                                                           "", alice.context(T0, "save it")}));
  }
  std::string shown_agent() const { return desk.ui->approval ? std::string(desk.ui->approval->agent.as_str()) : ""; }
};

TEST_F(Withdrawal, AShownApprovalGoesAndTheNextWaitingOneShowsAtOnce) {
  auto first = http(alice);
  auto gone_in_queue = http(bob);
  auto next = http(carol);
  ASSERT_EQ(shown_agent(), "Claude Code");
  first.receiver.abandon();
  gone_in_queue.receiver.abandon();

  broker::Withdrawn const withdrawn = desk.withdraw();
  EXPECT_TRUE(withdrawn.on_screen);
  EXPECT_FALSE(withdrawn.offer);
  EXPECT_EQ(shown_agent(), "Aider");  // the queued call whose agent left was skipped
  EXPECT_TRUE(desk.b.approvals.empty());
  EXPECT_EQ(desk.ui->toast.as_str(), "The agent stopped waiting, so its request was withdrawn.");
  EXPECT_FALSE(next.answered());
  EXPECT_TRUE(audit_lines(desk.dir.path).empty());  // nothing was approved or denied
  EXPECT_TRUE(desk.jobs.empty());
}

// The note says how the call's wait ended: the agent hung up or cancelled, or the wait ran out
// while the agent still waited (it was answered that nobody answered in time). The owner was
// most likely away when nobody answered: that note waits for their next key or press.
TEST_F(Withdrawal, TheNoteSaysWhetherTheAgentLeftOrTheTimeRanOut) {
  auto hang_up = [](Waiting& w) { w.receiver.abandon(); };
  auto run_out = [](Waiting& w) { EXPECT_FALSE(w.receiver.receive(std::chrono::milliseconds(0)).has_value()); };
  auto stays = [](Waiting&) {};
  std::string_view const left = "The agent stopped waiting, so its request was withdrawn.";
  std::string_view const timed_out = "No one answered in time, so the request was withdrawn and the agent was told.";
  struct Case {
    std::string_view why;
    void (*approval)(Waiting&);
    void (*verification)(Waiting&);
    std::string_view toast;
  } const cases[] = {
      {"an approval's agent hung up", hang_up, stays, left},
      {"an approval's time ran out", run_out, stays, timed_out},
      {"a verification's time ran out", stays, run_out, timed_out},
      {"both ran out", run_out, run_out, timed_out},
      // One of the agents did leave: the note does not claim it was told anything.
      {"one ran out, one hung up", run_out, hang_up, left},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk fresh;
    fresh.b.clients = desk.b.clients;
    fresh.items = desk.items;
    auto approval = fresh.send(alice, call_of(proto::Call::Http{id_text(fresh.items[0]), "GET", "https://api.example.com/v1",
                                                                {}, std::nullopt, "", alice.context(T0, "deploy")}));
    auto verification = fresh.send(bob, call_of(proto::Call::Verify{"release v2", bob.context(T0, "release")}));
    ASSERT_TRUE(fresh.ui->approval.has_value());
    ASSERT_EQ(fresh.ui->agent_request_open, 1u);
    c.approval(approval);
    c.verification(verification);
    EXPECT_TRUE(fresh.withdraw().on_screen);
    EXPECT_EQ(fresh.ui->toast.as_str(), c.toast);
    EXPECT_EQ(fresh.ui->toast_until_ms,
              c.toast == timed_out ? ui::TOAST_UNTIL_SEEN : fresh.ui->now_ms + ui::TOAST_MS);
  }
}

TEST_F(Withdrawal, AQueuedCallGoesQuietlyAndTheShownOneStays) {
  auto shown = http(alice);
  auto queued = http(bob);
  queued.receiver.abandon();
  broker::Withdrawn const withdrawn = desk.withdraw();
  EXPECT_FALSE(withdrawn.on_screen);
  EXPECT_EQ(shown_agent(), "Claude Code");
  EXPECT_TRUE(desk.b.approvals.empty());
  EXPECT_TRUE(desk.ui->toast.empty());

  // Nothing stopped: nothing changes.
  EXPECT_FALSE(desk.withdraw().on_screen);
  EXPECT_EQ(shown_agent(), "Claude Code");
}

// A pairing the pair command gave up on no longer blocks the next one, and a verification
// nobody waits for leaves its card.
TEST_F(Withdrawal, APairingAndAVerificationGoWithTheirAgents) {
  auto pairing = desk.send(newcomer, call_of(proto::Call::Pair{"Codex", "LAPTOP-2", "123 456", newcomer.context(T0)}));
  auto verification = desk.send(alice, call_of(proto::Call::Verify{"release v2", alice.context(T0, "release")}));
  ASSERT_EQ(desk.ui->agent_notice_open, 1u);
  ASSERT_EQ(desk.ui->agent_request_open, 1u);
  pairing.receiver.abandon();
  verification.receiver.abandon();

  EXPECT_TRUE(desk.withdraw().on_screen);
  EXPECT_EQ(desk.ui->agent_notice_open, 0u);
  EXPECT_EQ(desk.ui->agent_request_open, 0u);
  EXPECT_FALSE(desk.b.pairing.has_value());
  EXPECT_FALSE(desk.b.verification.has_value());
  EXPECT_EQ(desk.ui->toast.as_str(), "The agent stopped waiting, so its request was withdrawn.");

  auto again = desk.send(newcomer, call_of(proto::Call::Pair{"Codex", "LAPTOP-2", "654 321", newcomer.context(T0 + 1)}));
  EXPECT_FALSE(again.answered());  // shown, not refused as another pairing waiting
  EXPECT_EQ(desk.ui->agent_notice.code.as_str(), "654 321");
}

TEST_F(Withdrawal, AShownOfferMakesWayForTheNext) {
  auto first = sign_in_offer("first@example.com");
  auto second = sign_in_offer("second@example.com");
  ASSERT_EQ(broker::offer_view(desk.b)->username.as_str(), "first@example.com");
  first.receiver.abandon();
  broker::Withdrawn const withdrawn = desk.withdraw();
  EXPECT_TRUE(withdrawn.offer);
  ASSERT_TRUE(broker::offer_view(desk.b).has_value());
  EXPECT_EQ(broker::offer_view(desk.b)->username.as_str(), "second@example.com");
  EXPECT_FALSE(second.answered());
}

}  // namespace
}  // namespace kelvane::support
