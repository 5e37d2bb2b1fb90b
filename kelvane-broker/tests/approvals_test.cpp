#include "kelvane/broker/approvals.hpp"

#include <gtest/gtest.h>

#include "desk.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/core/otp.hpp"
#include <functional>

namespace kelvane::support {
namespace {

using ui::Action;
using ui::ActionKind;

constexpr std::string_view DOT = " \xC2\xB7 ";

struct Approvals : ::testing::Test {
  Desk desk;
  TestClient alice{1};
  TestClient bob{2};
  TestClient carol{3};

  void SetUp() override {
    desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor"), paired(carol, "Aider")};
    desk.b.places = {{"192.168.1.1", "Home"}};
    desk.items = {agent_item(1, "GitHub deploy", "api.example.com"), agent_item(2, "Mail", "mail.example.com")};
  }
  std::string ref(std::size_t i) const { return id_text(desk.items[i]); }
  proto::Context ctx(TestClient& client, std::string why = "  to deploy the site ") {
    proto::Context c = client.context(T0, std::move(why));
    c.model = "opus";
    c.app = "VS Code";
    c.folder = "/home/me/site";
    return c;
  }
  proto::Call http(TestClient& client, std::size_t item = 0, std::string url = "https://api.example.com/v1?x=1") {
    return call_of(proto::Call::Http{ref(item), "GET", std::move(url), {}, std::nullopt, "", ctx(client)});
  }
  proto::Call run(TestClient& client, std::vector<std::string> argv, std::size_t item = 0) {
    return call_of(proto::Call::Run{ref(item), std::move(argv), "", std::nullopt, ctx(client)});
  }
  std::vector<json::Object> events_named(std::string_view event) const {
    std::vector<json::Object> out;
    for (auto& line : audit_lines(desk.dir.path))
      if (text_member(line, "event") == event) out.push_back(line);
    return out;
  }
  void approve(uint8_t choice) {
    desk.click(Action::with_byte(ActionKind::SetGrantChoice, choice));
    desk.click(Action::of(ActionKind::Approve));
  }
};

TEST_F(Approvals, TheShownPrompt) {
  auto waiting = desk.send(alice, http(alice));
  EXPECT_FALSE(waiting.answered());
  ASSERT_TRUE(desk.ui->approval.has_value());
  ui::ApprovalPrompt const& prompt = *desk.ui->approval;
  EXPECT_EQ(prompt.action.as_str(), "GET https://api.example.com/v1?x=1");
  EXPECT_EQ(prompt.agent.as_str(), "Claude Code (opus) in VS Code");
  EXPECT_EQ(prompt.user.as_str(), "OFFICE\\owner");
  EXPECT_EQ(prompt.origin.as_str(), "DESKTOP-1" + std::string(DOT) + "kelvane-mcp" + std::string(DOT) + "/home/me/site");
  EXPECT_EQ(prompt.place.as_str(), "Home (gateway 192.168.1.1)");
  EXPECT_TRUE(prompt.place_known);
  EXPECT_EQ(prompt.item_title.as_str(), "GitHub deploy");
  EXPECT_EQ(prompt.why.as_str(), "to deploy the site");
  EXPECT_EQ(prompt.is_code, 0);
  EXPECT_EQ(desk.ui->grant_choice, 0);
}

TEST_F(Approvals, PromptTexts) {
  std::string long_why;
  while (long_why.size() < 400) long_why += "\xE2\x82\xAC";  // 3-byte characters: 320 falls inside one
  struct Case {
    std::string_view why;
    std::function<void()> arrange;
    proto::Call call;
    std::function<void(ui::ApprovalPrompt const&)> check;
  };
  std::vector<Case> cases;
  cases.push_back({"a run: its command, variables and limit", [] {}, run(alice, {"git", "push", "--force"}),
                   [](ui::ApprovalPrompt const& p) {
                     EXPECT_EQ(p.action.as_str(), "Run: git push --force" + std::string(DOT) +
                                                      "Sets for this command only: KVN_PASSWORD, KVN_USERNAME." +
                                                      std::string(DOT) + "Stopped after 5 minutes if it is still running.");
                   }});
  cases.push_back({"a code call", [] {}, call_of(proto::Call::Code{ref(0), ctx(alice)}),
                   [](ui::ApprovalPrompt const& p) {
                     EXPECT_EQ(p.action.as_str(), "Read the current two-step code");
                     EXPECT_EQ(p.is_code, 1);
                   }});
  cases.push_back({"no gateway", [&] { desk.test.computer.gateway.reset(); }, http(alice),
                   [](ui::ApprovalPrompt const& p) {
                     EXPECT_EQ(p.place.as_str(), "Unknown network");
                     EXPECT_FALSE(p.place_known);
                   }});
  cases.push_back({"an unnamed network", [&] { desk.b.places.clear(); }, http(alice),
                   [](ui::ApprovalPrompt const& p) { EXPECT_EQ(p.place.as_str(), "Unknown network (gateway 192.168.1.1)"); }});
  cases.push_back({"no program path, no model, app or folder",
                   [&] { desk.test.computer.image.reset(); },
                   call_of(proto::Call::Http{ref(0), "GET", "https://api.example.com/", {}, std::nullopt, "", alice.context(T0)}),
                   [](ui::ApprovalPrompt const& p) {
                     EXPECT_EQ(p.origin.as_str(), "DESKTOP-1" + std::string(DOT) + "process 4321");
                     EXPECT_EQ(p.agent.as_str(), "Claude Code");
                   }});
  cases.push_back({"a why of 400 bytes is cut to 320 at a character", [] {},
                   call_of(proto::Call::Http{ref(0), "GET", "https://api.example.com/", {}, std::nullopt, "",
                                             alice.context(T0, long_why)}),
                   [&](ui::ApprovalPrompt const& p) { EXPECT_EQ(p.why.as_str(), long_why.substr(0, 318)); }});
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    desk.test.computer = Computer{};
    desk.b.places = {{"192.168.1.1", "Home"}};
    desk.items[0].otp.emplace();
    c.arrange();
    auto waiting = desk.send(alice, c.call);
    ASSERT_TRUE(desk.ui->approval.has_value());
    c.check(*desk.ui->approval);
    desk.click(Action::of(ActionKind::Deny));
    EXPECT_EQ(waiting.text(), "The owner denied this request.");
  }
}

TEST_F(Approvals, AWhyOfWhiteSpaceShowsEmpty) {
  // The dispatcher refuses such a call; a queued request shows what it holds.
  auto channel = broker::make_reply_channel();
  proto::Call call = http(alice);
  std::get<proto::Call::Http>(call.kind).ctx.why = " \t ";
  broker::queue_for_approval(desk.b, request_of(alice.key_hex, call, std::move(channel.sender)), desk.view(), *desk.ui,
                             desk.env());
  ASSERT_TRUE(desk.ui->approval.has_value());
  EXPECT_EQ(desk.ui->approval->why.as_str(), "");
}

TEST_F(Approvals, ApproveUntilRevokedStoresAGrantAndTheNextCallRunsWithoutAPrompt) {
  auto first = desk.send(alice, http(alice));
  approve(4);
  EXPECT_FALSE(desk.ui->approval.has_value());
  ASSERT_EQ(desk.jobs.size(), 1u);
  auto const& job = std::get<broker::HttpJob>(desk.jobs[0]);
  EXPECT_EQ(text_member(job.audit, "via"), "approval");
  EXPECT_EQ(text_member(job.audit, "who"), "Claude Code (opus) in VS Code");
  EXPECT_EQ(text_member(job.audit, "client"), "Claude Code");
  ASSERT_EQ(desk.b.grants.size(), 1u);
  EXPECT_FALSE(desk.b.grants[0].until.has_value());
  EXPECT_EQ(read_text(desk.dir / "AGENT-GRANTS.JSON"), broker::grants_json(desk.b.grants));
  EXPECT_EQ(desk.ui->agent_grant_count, 1u);

  auto approved = events_named("approved");
  ASSERT_EQ(approved.size(), 1u);
  EXPECT_EQ(text_member(approved[0], "who"), "Claude Code (opus) in VS Code");
  EXPECT_EQ(text_member(approved[0], "item"), "GitHub deploy");
  EXPECT_EQ(text_member(approved[0], "action"), "GET https://api.example.com/v1?x=1");
  EXPECT_EQ(*json::find(approved[0], "scope"), json::Value{uint64_t{4}});
  EXPECT_EQ(text_member(approved[0], "verified"), "owner-click-in-unlocked-app");

  auto second = desk.send(alice, http(alice));
  EXPECT_FALSE(desk.ui->approval.has_value());
  ASSERT_EQ(desk.jobs.size(), 2u);
  EXPECT_EQ(text_member(std::get<broker::HttpJob>(desk.jobs[1]).audit, "via"), "grant");
}

TEST_F(Approvals, DenyAnswersAndShowsTheNext) {
  auto first = desk.send(alice, http(alice));
  auto second = desk.send(bob, http(bob, 1, "https://mail.example.com/"));
  EXPECT_EQ(desk.ui->approval->item_title.as_str(), "GitHub deploy");
  desk.click(Action::of(ActionKind::Deny));
  EXPECT_EQ(first.reply(), broker::refusal("The owner denied this request."));
  ASSERT_TRUE(desk.ui->approval.has_value());
  EXPECT_EQ(desk.ui->approval->item_title.as_str(), "Mail");
  auto denied = events_named("denied");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(text_member(denied[0], "action"), "GET https://api.example.com/v1?x=1");
  EXPECT_EQ(json::find(denied[0], "scope"), nullptr);
  approve(0);
  EXPECT_FALSE(desk.ui->approval.has_value());
  EXPECT_TRUE(desk.b.grants.empty());  // "ask every time" stores no grant
  EXPECT_EQ(desk.jobs.size(), 1u);
}

TEST_F(Approvals, OneWaitingCallPerClient) {
  auto first = desk.send(alice, http(alice));
  auto again = desk.send(alice, run(alice, {"ls"}));
  EXPECT_EQ(again.reply(), broker::refusal("Another request from this client is waiting for the owner. Wait for it first."));
  auto other = desk.send(bob, http(bob));
  EXPECT_FALSE(other.answered());
  EXPECT_EQ(desk.b.approvals.size(), 1u);
  auto bob_again = desk.send(bob, http(bob));
  EXPECT_EQ(bob_again.reply(), broker::refusal("Another request from this client is waiting for the owner. Wait for it first."));
}

TEST_F(Approvals, AQueuedCallOfARemovedClientIsRefusedAndTheNextShownInTheSameStep) {
  auto first = desk.send(alice, http(alice));
  auto removed = desk.send(bob, http(bob));
  auto valid = desk.send(carol, http(carol, 1, "https://mail.example.com/"));
  desk.b.clients.erase(desk.b.clients.begin() + 1);  // bob
  desk.click(Action::of(ActionKind::Deny));
  EXPECT_EQ(removed.reply(), broker::refusal("This client was removed."));
  ASSERT_TRUE(desk.ui->approval.has_value());
  EXPECT_EQ(desk.ui->approval->agent.as_str(), "Aider (opus) in VS Code");
}

TEST_F(Approvals, ACodeCallIsAnsweredWithTheCodeAndNeverStoresAGrant) {
  otp::OtpParams params;
  std::string const secret = "12345678901234567890";
  std::copy(secret.begin(), secret.end(), params.secret.data());
  params.secret_length = static_cast<uint8_t>(secret.size());
  params.period = 60;
  params.digits = 8;
  desk.items[0].otp = params;
  auto waiting = desk.send(alice, call_of(proto::Call::Code{ref(0), ctx(alice)}));
  approve(3);  // "one week": a code call carries no choice
  uint32_t const expected = *otp::current_code(params, T0 * 1000);
  broker::Reply const reply = waiting.reply();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "The current code. It changes every 60 seconds.");
  json::Object data;
  usage::add_text(data, "code", otp::format_code(expected, 8).text.as_str());
  EXPECT_EQ(reply.data, json::Value{data});
  EXPECT_TRUE(desk.b.grants.empty());
  EXPECT_TRUE(desk.jobs.empty());
  EXPECT_EQ(*json::find(events_named("approved")[0], "scope"), json::Value{uint64_t{0}});
}

TEST_F(Approvals, ACodeCallWhoseItemLostItsCodeIsToldSo) {
  desk.items[0].otp.emplace();
  auto waiting = desk.send(alice, call_of(proto::Call::Code{ref(0), ctx(alice)}));
  desk.items[0].otp.reset();
  approve(0);
  EXPECT_EQ(waiting.reply(), broker::refusal("This item no longer has a two-step code."));
}

TEST_F(Approvals, ApprovalReChecksThePolicy) {
  struct Case {
    std::string_view why;
    std::function<void(item::Item&)> change;
    std::string_view text;
  } const cases[] = {
      {"agents no longer allowed", [](item::Item& i) { i.agent_policy.allow = false; },
       "The owner has not allowed AI agents to use this item."},
      {"the host no longer allowed", [](item::Item& i) { i.agent_policy.hosts.set("other.example.com"); },
       "api.example.com is not one of this item's hosts (other.example.com)."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    desk.items[0] = agent_item(1, "GitHub deploy", "api.example.com");
    auto waiting = desk.send(alice, http(alice));
    c.change(desk.items[0]);
    approve(4);
    EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
    EXPECT_TRUE(desk.b.grants.empty());
    EXPECT_TRUE(desk.jobs.empty());
  }
  auto waiting = desk.send(alice, run(alice, {"ls"}));
  desk.items[0].agent_policy.allow = false;
  approve(4);
  EXPECT_EQ(waiting.reply(), broker::refusal("The owner has not allowed AI agents to use this item."));
}

// The approval comes after the agent stopped waiting, before the desktop took the card down: the
// note says how the wait ended.
TEST_F(Approvals, AnApprovalAfterTheAgentStoppedWaitingRunsNothing) {
  struct Case {
    std::string_view why;
    void (*end_wait)(Waiting& waiting);
    std::string_view toast;
  } const cases[] = {
      {"the agent hung up", [](Waiting& w) { w.receiver.abandon(); }, "The agent stopped waiting, so nothing was run."},
      {"the wait ran out and the agent was told nobody answered",
       [](Waiting& w) { EXPECT_FALSE(w.receiver.receive(std::chrono::milliseconds(0)).has_value()); },
       "The request's time ran out before the approval, so nothing was run."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    desk.ui->toast.clear();
    auto waiting = desk.send(alice, run(alice, {"deploy.sh"}));
    c.end_wait(waiting);
    auto next = desk.send(bob, http(bob));
    approve(4);
    EXPECT_TRUE(desk.jobs.empty());
    EXPECT_TRUE(desk.b.grants.empty());
    EXPECT_TRUE(events_named("approved").empty());
    EXPECT_EQ(desk.ui->toast.as_str(), c.toast);
    ASSERT_TRUE(desk.ui->approval.has_value());  // the next call is shown
    EXPECT_EQ(desk.ui->approval->agent.as_str(), "Cursor (opus) in VS Code");
    desk.click(Action::of(ActionKind::Deny));
  }
}

TEST_F(Approvals, TheAuditLinesHideTheItemsSecretsWhileThePromptShowsThem) {
  auto waiting = desk.send(alice, run(alice, {"login", "--user", "deploy", "s3cret-pass", "--token=abcdefgh"}));
  EXPECT_NE(desk.ui->approval->action.as_str().find("s3cret-pass"), std::string_view::npos);
  approve(0);
  std::string const action = text_member(events_named("approved")[0], "action");
  EXPECT_EQ(action.find("s3cret-pass"), std::string::npos) << action;
  EXPECT_EQ(action.find("abcdefgh"), std::string::npos) << action;
  EXPECT_TRUE(action.starts_with(R"(Run: login --user deploy "[Kelvane: hidden]" "--token=[Kelvane: hidden]")")) << action;

  auto url = desk.send(alice, http(alice, 0, "https://api.example.com/v1?key=s3cret-pass"));
  desk.click(Action::of(ActionKind::Deny));
  EXPECT_EQ(text_member(events_named("denied")[0], "action"), "GET https://api.example.com/v1?key=[Kelvane: hidden]");
}

TEST_F(Approvals, LockedOrGoneBeforeTheRun) {
  auto first = desk.send(alice, http(alice));
  EXPECT_TRUE(broker::answer_approval(desk.b, true, 4, *desk.ui, desk.env()));
  EXPECT_FALSE(broker::has_job(broker::approve(desk.b, nullptr, *desk.ui, desk.env())));
  EXPECT_EQ(first.reply(), broker::refusal("Kelvane was locked before the request ran."));

  auto second = desk.send(alice, http(alice));
  auto queued = desk.send(bob, http(bob, 1, "https://mail.example.com/"));
  desk.items.erase(desk.items.begin());
  approve(4);
  EXPECT_EQ(second.reply(), broker::refusal("The item is gone."));
  EXPECT_TRUE(desk.b.grants.empty());
  ASSERT_TRUE(desk.ui->approval.has_value());
  EXPECT_EQ(desk.ui->approval->item_title.as_str(), "Mail");

  desk.b.shown.reset();
  EXPECT_FALSE(broker::answer_approval(desk.b, true, 1, *desk.ui, desk.env()));  // nothing shown
}

TEST_F(Approvals, LockingRefusesTheShownAndEveryQueuedCall) {
  auto shown = desk.send(alice, http(alice));
  auto second = desk.send(bob, http(bob));
  auto third = desk.send(carol, run(carol, {"ls"}));
  desk.lock();
  for (Waiting* waiting : {&shown, &second, &third})
    EXPECT_EQ(waiting->reply(), broker::refusal("Kelvane was locked. Nothing was done."));
  EXPECT_FALSE(desk.b.shown.has_value());
  EXPECT_TRUE(desk.b.approvals.empty());
  EXPECT_FALSE(desk.ui->approval.has_value());
}

TEST_F(Approvals, AVerificationIsKeptFor180SecondsAndEndedAt181) {
  auto waiting = desk.send(alice, call_of(proto::Call::Verify{"release v2", ctx(alice)}));
  EXPECT_EQ(desk.ui->agent_request_open, 1u);
  desk.test.clock.set_seconds(T0 + 180);
  EXPECT_FALSE(desk.tick());
  EXPECT_FALSE(waiting.answered());
  desk.test.clock.set_seconds(T0 + 181);
  EXPECT_FALSE(desk.tick());  // no offer ended
  EXPECT_EQ(waiting.reply(), broker::refusal("No answer from the owner within 3 minutes."));
  EXPECT_EQ(desk.ui->agent_request_open, 0u);
  EXPECT_FALSE(desk.b.verification.has_value());
}

TEST(MinutesText, Words) {
  struct Case {
    uint32_t minutes;
    std::string_view text;
  } const cases[] = {{1, "1 minute"}, {5, "5 minutes"}, {60, "1 hour"}, {90, "90 minutes"},
                     {120, "2 hours"}, {480, "8 hours"}, {0, "0 minutes"}};
  for (auto const& c : cases) EXPECT_EQ(broker::minutes_text(c.minutes), c.text) << c.minutes;
}

}  // namespace
}  // namespace kelvane::support
