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

// A loopback HTTPS server that takes each request and answers it only once the test lets it:
// a server that answers slowly, for as long as the test needs.
class HeldPeer {
 public:
  HeldPeer()
      : peer_(test_pki().server_cert, test_pki().server_key, [this](PeerConnection& connection) {
          auto request = connection.read_request();
          {
            std::lock_guard lock(mutex_);
            received_ = request.value_or("(nothing)");
          }
          arrived_.notify_all();
          released_.wait();
          connection.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlate\n");
        }) {}
  ~HeldPeer() { release(); }

  bool ready() const { return peer_.ready(); }
  uint16_t port() const { return peer_.port(); }
  // The request as it arrived, once it has.
  std::string received() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 20s, [&] { return !received_.empty(); });
    return received_;
  }
  void release() {
    std::call_once(released_once_, [&] { go_.set_value(); });
  }

 private:
  std::promise<void> go_;
  std::shared_future<void> released_ = go_.get_future().share();
  std::once_flag released_once_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string received_;
  TlsPeer peer_;  // last: its thread stops before the rest goes away
};

// Calls approved just before their wait runs out, whose jobs finish after it. The keeper of the
// waits stands still until the test steps it, and a second of a wait lasts a millisecond of its
// clock, so "just before" and "after" are exact without waiting minutes. A client holds one call
// at a time here.
struct LateFinish : ::testing::Test {
  static constexpr auto second = 1ms;
  Harness h{second, Harness::Deadlines::Stepped, {.calls_per_client = 1}};
  TestClient alice{1};
  NoProxyEnvironment no_proxy;
  std::chrono::steady_clock::time_point sent;

  void SetUp() override {
    h.on_ui([&] {
      h.desk.b.clients = {paired(alice, "Claude Code")};
      h.desk.items = {agent_item(1, "Loopback API", "127.0.0.1", "pw-123456")};
      h.desk.http.ca_file = test_pki().ca_file;
      h.desk.http.timeouts = {5000ms, 60000ms, 60000ms};
      return 0;
    });
    // The commands' working folder, where the test lets a command end.
    ASSERT_TRUE(platform::make_folders(h.desk.dir / "run").has_value());
  }
  std::string ref() { return h.on_ui([&] { return id_text(h.desk.items[0]); }); }
  std::future<std::string> call(proto::Call c) {
    sent = std::chrono::steady_clock::now();
    return h.call(alice, std::move(c));
  }
  // Steps the keeper to just before the call's wait ends (nothing ends), lets the owner
  // approve, then steps it past the wait's end: the call is not ended, since its job runs.
  void approve_just_before_the_wait_ends(int64_t wait_seconds) {
    ASSERT_TRUE(h.until([](Desk& d) { return d.ui->approval.has_value(); }));
    auto const shown = std::chrono::steady_clock::now();
    EXPECT_EQ(h.deadlines().expire_due(sent + wait_seconds * second - 1us), 0u);
    h.on_ui([&] { return h.desk.click(Action::of(ActionKind::Approve)); });
    ASSERT_TRUE(h.until([](Desk& d) { return !d.ui->approval.has_value(); }));
    // The call was posted before its prompt showed, so its wait ended by then.
    EXPECT_EQ(h.deadlines().expire_due(shown + wait_seconds * second), 0u);
  }
  std::size_t audit_events(std::string_view event) {
    std::size_t count = 0;
    for (auto const& line : audit_lines(h.desk.dir.path)) count += text_member(line, "event") == event;
    return count;
  }
  // Nothing the owner sees says the approved call was withdrawn or timed out.
  void no_note_on_screen() {
    h.on_ui([&] {
      EXPECT_EQ(std::string(h.desk.ui->toast.as_str()), "");
      return 0;
    });
  }
};

TEST_F(LateFinish, AnHttpsCallGetsTheServersAnswer) {
  if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
  HeldPeer peer;
  ASSERT_TRUE(peer.ready());
  auto reply = call(call_of(proto::Call::Http{ref(), "POST", "https://127.0.0.1:" + std::to_string(peer.port()) + "/deploy",
                                              {}, std::string("{}"), "", alice.context(T0, "deploy")}));
  approve_just_before_the_wait_ends(180);
  EXPECT_NE(peer.received().find("Authorization: Bearer pw-123456\r\n"), std::string::npos);
  peer.release();  // the server answers after the call's wait ended
  broker::Reply got = parsed_reply(reply.get());
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "HTTP 200");
  EXPECT_EQ(text_member(std::get<json::Object>(got.data.data), "body"), "late\n");
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("http") == 1; }));
  EXPECT_EQ(audit_events("approved"), 1u);
  no_note_on_screen();
}

TEST_F(LateFinish, ARunGetsTheCommandsResult) {
  fs::path const go = h.desk.dir / "run" / "go";
  // The command ends once the test lets it, and leaves a mark that it ran.
  auto reply = call(call_of(proto::Call::Run{ref(), {"/bin/sh", "-c", "while [ ! -e go ]; do sleep 0.01; done; echo ran; echo ran > ran"},
                                             "", 1, alice.context(T0, "deploy")}));
  approve_just_before_the_wait_ends(270);  // 210 s and 60 s for one minute
  write_text(go, "");
  broker::Reply got = parsed_reply(reply.get());
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Exit code 0.");
  EXPECT_EQ(text_member(std::get<json::Object>(got.data.data), "stdout"), "ran\n");
  EXPECT_TRUE(fs::exists(h.desk.dir / "run" / "ran"));
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("run") == 1; }));
  no_note_on_screen();
}

// An approved job that gives no result even within its own limit: the agent is told that the
// request may have run, never that nobody answered and nothing was done.
TEST_F(LateFinish, AJobPastItsOwnLimitIsNotCalledUnanswered) {
  fs::path const go = h.desk.dir / "run" / "go";
  auto reply = call(call_of(proto::Call::Run{ref(), {"/bin/sh", "-c", "while [ ! -e go ]; do sleep 0.01; done"},
                                             "", 1, alice.context(T0, "deploy")}));
  approve_just_before_the_wait_ends(270);
  EXPECT_EQ(h.deadlines().expire_due(std::chrono::steady_clock::now() + 24h), 1u);
  broker::Reply const got = parsed_reply(reply.get());
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, broker::JOB_UNFINISHED_TEXT);
  // The command runs on, and keeps its place in its client's share until it ends.
  auto const find = [&] { return parsed_reply(call(call_of(proto::Call::Find{"loopback", alice.context(T0, "look")})).get()); };
  EXPECT_EQ(find().text, broker::too_many_calls(1));
  write_text(go, "");  // the runner ends, and the harness waits for its audit line
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("run") == 1; }));
  EXPECT_TRUE(find().ok);
  no_note_on_screen();
}

// The same over a connection thread that waits for the reply itself: a job let through just
// before the wait ends is waited for too.
TEST(LateFinishInPlace, AConnectionThreadWaitsForAJobLetThroughBeforeItsWaitEnded) {
  auto channel = broker::make_reply_channel();
  auto const wait = 300ms;
  auto const start = std::chrono::steady_clock::now();
  std::thread runner([&] {
    ASSERT_TRUE(channel.sender.hold_for_job(30s));
    // The job's result comes well after the call's own wait would have ended.
    std::this_thread::sleep_until(start + wait + 500ms);
    EXPECT_TRUE(channel.sender.send(broker::success("Exit code 0.")));
  });
  auto got = channel.receiver.receive(wait);
  runner.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "Exit code 0.");
}

}  // namespace
}  // namespace kelvane::support
