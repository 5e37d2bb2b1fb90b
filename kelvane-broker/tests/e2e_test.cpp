#include <gtest/gtest.h>

#include "harness.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;
using ui::Action;
using ui::ActionKind;

struct EndToEnd : ::testing::Test {
  Harness h;
  TestClient alice{1};
  TestClient bob{2};
  NoProxyEnvironment no_proxy;
  std::unique_ptr<AnsweringPeer> peer;

  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
    peer = std::make_unique<AnsweringPeer>("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nhello!\n");
    ASSERT_TRUE(peer->ready());
    h.on_ui([&] {
      h.desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor")};
      h.desk.items = {agent_item(1, "Loopback API", "127.0.0.1", "pw-123456"), agent_item(2, "Other", "127.0.0.1")};
      h.desk.http.ca_file = test_pki().ca_file;
      h.desk.http.timeouts = {5000ms, 5000ms, 10000ms};
      return 0;
    });
  }
  broker::Env env() { return h.desk.env(); }
  std::string ref(std::size_t i) { return h.on_ui([&] { return id_text(h.desk.items[i]); }); }
  proto::Call http_call(TestClient& client, std::size_t item = 0) {
    return call_of(proto::Call::Http{ref(item), "GET", "https://127.0.0.1:" + std::to_string(peer->port()) + "/v1",
                                     {}, std::nullopt, "", client.context(T0)});
  }
  std::size_t audit_events(std::string_view event) {
    std::size_t count = 0;
    for (auto const& line : audit_lines(h.desk.dir.path)) count += text_member(line, "event") == event;
    return count;
  }
  bool prompt_shown() {
    return h.until([](Desk& d) { return d.ui->approval.has_value(); });
  }
  void approve(uint8_t choice) {
    h.on_ui([&] {
      h.desk.click(Action::with_byte(ActionKind::SetGrantChoice, choice));
      return h.desk.click(Action::of(ActionKind::Approve));
    });
  }
};

TEST_F(EndToEnd, FindOverTheSocket) {
  auto reply = parsed_reply(h.call(alice, call_of(proto::Call::Find{"loopback", alice.context(T0)})).get());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text.substr(0, 9), "1 item(s)");
  EXPECT_EQ(audit_events("find"), 1u);
}

TEST_F(EndToEnd, AnHttpCallApprovedWithAGrantThenAnotherUnderTheGrant) {
  auto first = h.call(alice, http_call(alice));
  ASSERT_TRUE(prompt_shown());
  approve(4);
  broker::Reply reply = parsed_reply(first.get());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "HTTP 200");
  EXPECT_EQ(text_member(std::get<json::Object>(reply.data.data), "body"), "hello!\n");
  EXPECT_NE(peer->received().find("Authorization: Bearer pw-123456\r\n"), std::string::npos);
  // The audit line comes after the reply; it is polled for, not slept for.
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("http") == 1; }));
  EXPECT_EQ(audit_events("approved"), 1u);

  auto second = h.call(alice, http_call(alice));
  broker::Reply again = parsed_reply(second.get());
  EXPECT_EQ(again.text, "HTTP 200");
  EXPECT_FALSE(h.on_ui([&] { return h.desk.ui->approval.has_value(); }));
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("http") == 2; }));
  auto lines = audit_lines(h.desk.dir.path);
  EXPECT_EQ(text_member(lines.back(), "via"), "grant");
}

TEST_F(EndToEnd, ARunUnderAGrant) {
  h.on_ui([&] {
    broker::add_grant(h.desk.b, alice.key_hex, h.desk.items[0], 1, h.desk.env());
    return 0;
  });
  auto reply = parsed_reply(h.call(alice, call_of(proto::Call::Run{ref(0), {"/bin/sh", "-c", "echo \"$KVN_USERNAME\""},
                                                                   "", std::nullopt, alice.context(T0)}))
                                .get());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "Exit code 0.");
  EXPECT_EQ(text_member(std::get<json::Object>(reply.data.data), "stdout"), "deploy\n");
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("run") == 1; }));
}

TEST_F(EndToEnd, AReportWhileLockedIsQueuedAndDrainedAfterUnlock) {
  h.on_ui([&] {
    h.desk.lock();
    return 0;
  });
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "curl -H 'Authorization: Bearer pw-123456' https://127.0.0.1/";
  auto reply = parsed_reply(h.call(alice, call_of(proto::Call::Report{use, alice.context(T0)})).get());
  EXPECT_EQ(reply, broker::success("Queued until Kelvane is unlocked."));
  EXPECT_TRUE(fs::exists(h.desk.dir / "HOOK-QUEUE.JSONL"));
  EXPECT_EQ(audit_events("tool"), 0u);
  h.on_ui([&] {
    h.desk.unlock();
    return 0;
  });
  EXPECT_EQ(audit_events("tool"), 1u);
  EXPECT_FALSE(fs::exists(h.desk.dir / "HOOK-QUEUE.JSONL"));
  EXPECT_EQ(read_text(h.desk.dir / "AGENT-AUDIT.LOG").find("pw-123456"), std::string::npos);

  // Unlocked, a report is logged at once.
  auto logged = parsed_reply(h.call(alice, call_of(proto::Call::Report{use, alice.context(T0)})).get());
  EXPECT_EQ(logged, broker::success("Logged."));
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("tool") == 2; }));
}

TEST_F(EndToEnd, SeveralClientsAtOnceWithOneWaitingCallEach) {
  auto alice_first = h.call(alice, http_call(alice));
  ASSERT_TRUE(prompt_shown());
  auto bob_call = h.call(bob, http_call(bob, 1));
  ASSERT_TRUE(h.until([](Desk& d) { return d.b.approvals.size() == 1; }));
  auto alice_second = parsed_reply(h.call(alice, http_call(alice, 1)).get());
  EXPECT_EQ(alice_second,
            broker::refusal("Another request from this client is waiting for the owner. Wait for it first."));

  approve(0);
  EXPECT_EQ(parsed_reply(alice_first.get()).text, "HTTP 200");
  ASSERT_TRUE(prompt_shown());
  EXPECT_EQ(h.on_ui([&] { return std::string(h.desk.ui->approval->agent.as_str()); }), "Cursor");
  h.on_ui([&] { return h.desk.click(Action::of(ActionKind::Deny)); });
  EXPECT_EQ(parsed_reply(bob_call.get()), broker::refusal("The owner denied this request."));
  EXPECT_TRUE(h.on_ui([&] { return h.desk.b.grants.empty(); }));
}

// An agent that hangs up while its call waits for the owner: the prompt leaves the screen at
// once, nothing runs, and the call queued behind it is shown in its place.
TEST_F(EndToEnd, ACallWhoseAgentHungUpLeavesTheScreenAndTheNextOneShows) {
  auto connection = platform::connect_local_socket(platform::agent_socket_path(h.desk.dir.path));
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(proto::write_frame(connection->fd(), alice.envelope(http_call(alice))).has_value());
  ASSERT_TRUE(prompt_shown());
  auto bob_call = h.call(bob, http_call(bob, 1));
  ASSERT_TRUE(h.until([](Desk& d) { return d.b.approvals.size() == 1; }));

  *connection = platform::File();  // the agent gives up
  ASSERT_TRUE(h.until([](Desk& d) { return d.ui->approval && d.ui->approval->agent.as_str() == "Cursor"; }));
  EXPECT_EQ(h.on_ui([&] { return std::string(h.desk.ui->toast.as_str()); }),
            "The agent stopped waiting, so its request was withdrawn.");
  approve(0);
  EXPECT_EQ(parsed_reply(bob_call.get()).text, "HTTP 200");
  EXPECT_EQ(peer->connections(), 1);  // only Bob's request went out
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("http") == 1; }));
  EXPECT_EQ(audit_events("approved"), 1u);
}

// A call nobody answers within its wait: the agent is told so, and the prompt leaves the screen
// with a note that says so, not that the agent stopped waiting.
TEST(EndToEndWait, ACallWhoseWaitRanOutLeavesTheScreenWithItsOwnNote) {
  Harness h(1ms);  // the 180 s of a code call's wait last 180 ms
  TestClient alice{1};
  h.on_ui([&] {
    h.desk.b.clients = {paired(alice, "Claude Code")};
    h.desk.items = {agent_item(1, "Loopback API", "127.0.0.1", "pw-123456")};
    return 0;
  });
  std::string const item = h.on_ui([&] { return id_text(h.desk.items[0]); });
  auto waiting = h.call(alice, call_of(proto::Call::Http{item, "GET", "https://127.0.0.1:9/v1", {}, std::nullopt, "",
                                                         alice.context(T0, "read it")}));
  EXPECT_EQ(parsed_reply(waiting.get()), broker::no_answer());
  // A note comes only for a call the owner was shown.
  ASSERT_TRUE(h.until([](Desk& d) { return !d.ui->approval.has_value() && !d.ui->toast.empty(); }));
  EXPECT_EQ(h.on_ui([&] { return std::string(h.desk.ui->toast.as_str()); }),
            "No one answered in time, so the request was withdrawn and the agent was told.");
}

}  // namespace
}  // namespace kelvane::support
