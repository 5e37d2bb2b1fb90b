#include "kelvane/broker/runner.hpp"

#include <gtest/gtest.h>

#include <future>

#include <netinet/in.h>
#include <signal.h>

#include "broker_fixture.hpp"
#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/support/run_marks.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

// A job's surroundings: the broker's data folder, an item, and a way to take the reply.
struct Runner : ::testing::Test {
  TempDir dir;
  TestEnv test;
  broker::Broker b;
  item::Item item = make_item(1, "Deploy");
  NoProxyEnvironment no_proxy;

  void SetUp() override {
    b.data_dir = dir.path;
    item.password.set("pw-123456");
    item.username.set("deploy");
    item.agent_policy.allow = true;
  }
  broker::Env env() {
    broker::Env e = test.env();
    e.http.ca_file = test_pki().ca_file;
    e.http.timeouts = {5000ms, 5000ms, 10000ms};
    e.run_timing.collection_wait = 2s;
    e.run_minute = 400ms;
    return e;
  }
  // Runs the job on this thread; the reply it sent.
  broker::Reply carry_out(broker::RunnerJob job, broker::ReplyReceiver& receiver) {
    broker::runner_thread(std::move(job));
    auto reply = receiver.receive(0ms);
    return reply ? *reply : broker::refusal("<no reply>");
  }
  broker::Reply http(std::string url, std::vector<proto::Header> headers = {}) {
    auto channel = broker::make_reply_channel();
    auto target = url::check_https_url(url);
    EXPECT_TRUE(target.has_value()) << url;
    auto job = broker::start_http(b,
                                  request_of("key", call_of(proto::Call::Http{"ref", "GET", url, std::move(headers),
                                                                              std::nullopt, "", {}}),
                                             std::move(channel.sender)),
                                  item, *target, "Claude Code", "Claude Code", "grant", env());
    return carry_out(std::move(job), channel.receiver);
  }
  broker::Reply run(std::vector<std::string> argv, std::optional<uint32_t> minutes = std::nullopt) {
    auto channel = broker::make_reply_channel();
    auto job = broker::start_run(b,
                                 request_of("key", call_of(proto::Call::Run{"ref", std::move(argv), "", minutes, {}}),
                                            std::move(channel.sender)),
                                 item, "Claude Code", "Claude Code", "grant", env());
    return carry_out(std::move(job), channel.receiver);
  }
  json::Object last_audit() {
    auto lines = audit_lines(dir.path);
    return lines.empty() ? json::Object{} : lines.back();
  }
  static std::string member(broker::Reply const& reply, std::string_view key) {
    return text_member(std::get<json::Object>(reply.data.data), key);
  }
};

// --- HTTPS --------------------------------------------------------------------------------

struct RunnerHttp : Runner {
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
    Runner::SetUp();
  }
  std::string url(AnsweringPeer const& peer, std::string_view path = "/v1") {
    return "https://127.0.0.1:" + std::to_string(peer.port()) + std::string(path);
  }
};

std::string answer_with_body(std::string status, std::string const& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(RunnerHttp, TheHeadersSent) {
  AnsweringPeer peer(answer_with_body("200 OK", "{}"));
  item.agent_policy.auth = item::AgentAuth::Header;
  item.agent_policy.header.set("X-Api-Key");
  broker::Reply reply = http(url(peer), {{"authorization", "Bearer agent"}, {"x-api-key", "guess"}, {"X-Other", "1"}});
  EXPECT_EQ(reply.text, "HTTP 200");
  std::string const received = peer.received();
  EXPECT_EQ(received.find("agent"), std::string::npos);
  EXPECT_EQ(received.find("guess"), std::string::npos);
  auto other = received.find("X-Other: 1\r\n");
  auto credential = received.find("X-Api-Key: pw-123456\r\n");
  ASSERT_NE(other, std::string::npos);
  ASSERT_NE(credential, std::string::npos);
  EXPECT_LT(other, credential);

  item.agent_policy.auth = item::AgentAuth::Basic;
  item.username.set("");
  (void)http(url(peer));
  EXPECT_NE(peer.received().find("Authorization: Basic " + redact::base64_encode(std::string_view(":pw-123456")) + "\r\n"),
            std::string::npos);
}

TEST_F(RunnerHttp, BodyCuts) {
  std::string const exact(204800, 'a');
  std::string multi(204799, 'b');
  multi += "\xE2\x82\xAC";  // byte 204800 falls inside this character
  struct Case {
    std::string_view why;
    std::string body;
    std::string text;
    std::size_t kept;
  } const cases[] = {
      {"exactly 204800 bytes: whole", exact, "HTTP 200", 204800},
      {"204801 bytes: cut", exact + "a", "HTTP 200 (body cut at 200 KB)", 204800},
      {"a character across the cut is left out whole", multi, "HTTP 200 (body cut at 200 KB)", 204799},
      {"the password across the cut is hidden whole, not shown in part", std::string(204795, 'a') + "pw-123456zz",
       "HTTP 200 (body cut at 200 KB)", 204795 + 17},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    AnsweringPeer peer(answer_with_body("200 OK", c.body));
    broker::Reply reply = http(url(peer));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(member(reply, "body").size(), c.kept);
    EXPECT_EQ(member(reply, "body").find("pw-1"), std::string::npos);
    EXPECT_EQ(*json::find(last_audit(), "body_bytes"), json::Value{uint64_t{c.kept}});
  }
}

TEST_F(RunnerHttp, StatusesAreAnswers) {
  AnsweringPeer missing(answer_with_body("404 Not Found", "nope"));
  broker::Reply reply = http(url(missing));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "HTTP 404");
  EXPECT_EQ(*json::find(std::get<json::Object>(reply.data.data), "status"), json::Value{uint64_t{404}});
  EXPECT_EQ(*json::find(last_audit(), "status"), json::Value{uint64_t{404}});

  AnsweringPeer moving("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n");
  reply = http(url(moving));
  EXPECT_EQ(reply.text, "HTTP 302");
  EXPECT_EQ(moving.connections(), 1);  // not followed
}

TEST_F(RunnerHttp, APasswordInTheQueryIsSentButNotLogged) {
  AnsweringPeer peer(answer_with_body("200 OK", ""));
  (void)http(url(peer, "/v1?key=pw-123456"));
  EXPECT_TRUE(peer.received().starts_with("GET /v1?key=pw-123456 HTTP/1.1\r\n"));
  json::Object const audit = last_audit();
  EXPECT_EQ(text_member(audit, "path"), "/v1?key=[Kelvane: hidden]");
  EXPECT_EQ(text_member(audit, "command"), "GET https://127.0.0.1/v1?key=[Kelvane: hidden]");
  EXPECT_EQ(*json::find(audit, "time"), json::Value{uint64_t{T0}});
}

TEST_F(RunnerHttp, AnEchoedCredentialIsHiddenInTheAnswer) {
  std::string const encoded = redact::base64_encode(std::string_view("pw-123456"));
  std::string const body = "you sent pw-123456 and " + encoded + "!!";
  AnsweringPeer peer("HTTP/1.1 200 OK\r\nX-Echo: pw-123456\r\nX-Encoded: " + encoded + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
  broker::Reply reply = http(url(peer));
  ASSERT_TRUE(reply.ok) << reply.text;
  for (std::string_view key : {"headers", "body"}) {
    std::string const text = member(reply, key);
    EXPECT_EQ(text.find("pw-123456"), std::string::npos) << text;
    EXPECT_EQ(text.find(encoded), std::string::npos) << text;
    EXPECT_NE(text.find("[Kelvane: hidden]"), std::string::npos) << text;
  }
}

TEST_F(RunnerHttp, ARefusedConnection) {
  int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(probe);  // nobody listens on that port now
  broker::Reply reply = http("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  EXPECT_FALSE(reply.ok);
  // The HTTP client names the step at which Windows reports a refused connection.
  EXPECT_EQ(reply.text, "sending failed (Windows error 12029)");
  EXPECT_EQ(reply.data, json::Value{nullptr});
  EXPECT_EQ(text_member(last_audit(), "error"), reply.text);
  EXPECT_EQ(json::find(last_audit(), "status"), nullptr);
}

// Quitting aborts a request to a server that took it and never answers: the agent hears that it
// may have reached the server, and its audit line is written, saying that it ended because
// Kelvane quit. Its own time-outs would hold the quit for minutes.
TEST_F(RunnerHttp, QuittingAbortsARequestUnderWayAndWritesItsEnd) {
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TlsPeer silent(test_pki().server_cert, test_pki().server_key, [&](PeerConnection& c) {
    c.read_request();
    arrived.set_value();
    released.wait_for(60s);
  });
  ASSERT_TRUE(silent.ready());
  std::string const url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/deploy";
  broker::Env e = env();
  e.http.timeouts = {30s, 10min, 10min};
  auto running = std::make_shared<broker::RunningJobs>();
  auto channel = broker::make_reply_channel();
  auto job = broker::start_http(
      b, request_of("key", call_of(proto::Call::Http{"ref", "POST", url, {}, std::string("{}"), "", {}}), std::move(channel.sender)),
      item, *url::check_https_url(url), "Claude Code", "Claude Code", "grant", e);
  ASSERT_TRUE(broker::spawn_runner(std::move(job), running).has_value());
  ASSERT_EQ(arrived.get_future().wait_for(60s), std::future_status::ready) << "the request never reached the server";

  EXPECT_TRUE(running->end_all(30s));
  release.set_value();
  auto const reply = channel.receiver.receive(0ms);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, broker::refusal(broker::QUIT_DURING_REQUEST));
  EXPECT_EQ(reply->text, "Kelvane quit while the request was under way; it may have reached the server.");
  json::Object const audit = last_audit();
  EXPECT_EQ(text_member(audit, "event"), "http");
  EXPECT_EQ(text_member(audit, "ended"), "quit");
  EXPECT_EQ(text_member(audit, "error"), "receiving failed (Windows error 12017)");
  EXPECT_EQ(json::find(audit, "status"), nullptr);
}

// --- Commands -----------------------------------------------------------------------------

TEST_F(Runner, TheChildSeesOnlyTheAllowedVariablesAndTheItems) {
  ScopedEnv leaked("KELVANE_TEST_PARENT_SECRET", "parent-only");
  item.extra_count = 1;
  item.extra_fields[0].label.set("Region");
  item.extra_fields[0].value.set("eu-west");
  broker::Reply reply = run({"/usr/bin/env"});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "Exit code 0.");
  std::string const out = member(reply, "stdout");
  EXPECT_EQ(out.find("KELVANE_TEST_PARENT_SECRET"), std::string::npos);
  EXPECT_NE(out.find("KVN_USERNAME=deploy\n"), std::string::npos);
  EXPECT_NE(out.find("KVN_REGION=eu-west\n"), std::string::npos);
  EXPECT_NE(out.find("KVN_PASSWORD=[Kelvane: hidden]\n"), std::string::npos);
  EXPECT_NE(out.find("PATH="), std::string::npos);
  json::Object const audit = last_audit();
  EXPECT_EQ(*json::find(audit, "exit"), json::Value{uint64_t{0}});
  EXPECT_EQ(*json::find(audit, "timed_out"), json::Value{false});
  EXPECT_EQ(*json::find(audit, "stdout_bytes"), json::Value{uint64_t{out.size()}});
  EXPECT_TRUE(fs::is_directory(dir / "run"));
}

TEST_F(Runner, ASecretIsHiddenInEveryFormOnBothStreams) {
  broker::Reply reply = run({"/bin/sh", "-c",
                             "printf '%s\\n' \"$KVN_PASSWORD\"; printf '%s' \"$KVN_PASSWORD\" | base64;"
                             " printf '%s' \"$KVN_PASSWORD\" | od -An -tx1 | tr -d ' \\n'; echo;"
                             " printf '%s\\n' \"$KVN_PASSWORD\" >&2; printf '%s' \"$KVN_PASSWORD\" | base64 >&2"});
  ASSERT_TRUE(reply.ok) << reply.text;
  for (std::string_view stream : {"stdout", "stderr"}) {
    std::string const text = member(reply, stream);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("pw-123456"), std::string::npos);
    EXPECT_EQ(text.find(redact::base64_encode(std::string_view("pw-123456"))), std::string::npos);
    EXPECT_EQ(text.find("70772d313233343536"), std::string::npos);  // its hexadecimal form
    EXPECT_NE(text.find("[Kelvane: hidden]"), std::string::npos);
  }
}

TEST_F(Runner, LargeOutputOnBothStreamsIsCutWithoutAHang) {
  broker::Reply reply = run({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "Exit code 0. Output was cut at 200 KB.");
  EXPECT_EQ(member(reply, "stdout").size(), 204800u);
  EXPECT_EQ(member(reply, "stderr").size(), 204800u);
  EXPECT_EQ(*json::find(std::get<json::Object>(reply.data.data), "cut"), json::Value{true});
}

TEST_F(Runner, StoppedAtAnHourWithItsOutputCut) {
  b.data_dir = dir.path;
  auto e = env();
  e.run_minute = 10ms;  // the 60-minute limit lasts 600 ms
  auto channel = broker::make_reply_channel();
  auto job = broker::start_run(b, request_of("key", call_of(proto::Call::Run{"ref", {"/bin/sh", "-c", "head -c 300000 /dev/zero; sleep 30"}, "", 60, {}}),
                                             std::move(channel.sender)),
                               item, "c", "c", "grant", e);
  broker::Reply reply = carry_out(std::move(job), channel.receiver);
  EXPECT_TRUE(reply.text.starts_with("Stopped after 1 hour, the limit for this run (max_minutes). Exit code ")) << reply.text;
  EXPECT_TRUE(reply.text.ends_with(". Output was cut at 200 KB.")) << reply.text;
}

// A command that leaves children running where its keeper cannot hand them on (one in a session
// of its own, one whose parent is gone), and then does something to its keeper. Where the command
// runs in a process-id namespace of its own it cannot reach its keeper, and the run ends as the
// program does; elsewhere the keeper is lost, and the agent is told so, never that nothing ran.
// Either way nothing that carries the run's mark is left.
struct RunnerTree : Runner {
  std::string const mark = new_run_mark();
  void SetUp() override {
    Runner::SetUp();
    item.extra_count = 1;
    item.extra_fields[0].label.set("Run mark");
    item.extra_fields[0].value.set(mark);
  }
  void TearDown() override { kill_marked(mark); }
  // The command: two children left running in the run folder, then `then`.
  std::vector<std::string> command(std::string const& then) {
    return {"/bin/sh", "-c", std::string(LEAVE_TWO_CHILDREN) + then};
  }
};

TEST_F(RunnerTree, AKeeperKilledOrStoppedByTheCommandEndsTheRunAndSaysSo) {
  struct Case {
    char const* what;
    char const* then;
    bool runs_on;  // the command goes on after it acted on its keeper
    char const* ended;
    std::string_view text;
    std::string_view out;  // what the agent gets of the command's output
  } const cases[] = {
      {"killed", "echo before; kill -KILL $PPID; exit 3", false, "keeper_killed",
       "The command's keeper was killed, so Kelvane ended the command and everything it started. It may have run, so "
       "check before trying again.",
       "before\n"},
      {"stopped", "kill -STOP $PPID; exit 3", false, "keeper_stopped",
       "The command's keeper was stopped, so Kelvane ended the command and everything it started. It may have run, so "
       "check before trying again.",
       ""},
      {"stopped, the command running on", "kill -STOP $PPID; echo on; exec sleep 600", true, "keeper_stopped",
       "The command's keeper was stopped, so Kelvane ended the command and everything it started. It may have run, so "
       "check before trying again.",
       ""},
  };
  bool const reach = commands_reach_their_keeper();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Where the command reaches its keeper, 60 "minutes" (24 s here), so that the limit is not
    // what ends the run; out of its reach, a command that runs on ends at a limit of 1 (400 ms).
    uint32_t const minutes = !reach && c.runs_on ? 1 : 60;
    broker::Reply const reply = run(command(c.then), minutes);
    ASSERT_TRUE(reply.ok) << reply.text;
    json::Object const audit = last_audit();
    if (reach) {
      EXPECT_EQ(reply.text, c.text);
      if (!c.out.empty()) {
        EXPECT_EQ(member(reply, "stdout"), c.out);
      }
      EXPECT_EQ(text_member(audit, "ended"), c.ended);
      EXPECT_EQ(*json::find(audit, "exit"), json::Value{nullptr});
      EXPECT_EQ(*json::find(audit, "timed_out"), json::Value{false});
    } else {
      // Out of the command's reach, the keeper saw the program's end, or the limit came.
      if (c.runs_on)
        EXPECT_TRUE(reply.text.starts_with("Stopped after 1 minute, the limit for this run")) << reply.text;
      else
        EXPECT_EQ(reply.text, "Exit code 3.");
      EXPECT_EQ(json::find(audit, "ended"), nullptr);
    }
    EXPECT_EQ(json::find(audit, "error"), nullptr);
    EXPECT_EQ(processes_marked(mark), std::vector<pid_t>{});
  }
}

TEST_F(RunnerTree, TheTimeLimitEndsAParentAndEverythingItStarted) {
  // One "minute" lasts 400 ms here.
  broker::Reply const reply = run(command("sleep 30"), 1);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(reply.text.starts_with("Stopped after 1 minute, the limit for this run (max_minutes). Exit code ")) << reply.text;
  EXPECT_EQ(*json::find(std::get<json::Object>(reply.data.data), "timed_out"), json::Value{true});
  EXPECT_EQ(json::find(last_audit(), "ended"), nullptr);
  EXPECT_EQ(processes_marked(mark), std::vector<pid_t>{});
}

// Quitting ends a command still running, with what it started, and waits for its audit line,
// which says the run ended because Kelvane quit.
TEST_F(RunnerTree, QuittingEndsARunningCommandAndWritesItsEnd) {
  auto running = std::make_shared<broker::RunningJobs>();
  auto channel = broker::make_reply_channel();
  auto job = broker::start_run(b, request_of("key", call_of(proto::Call::Run{"ref", command("exec sleep 600"), "", 60, {}}),
                                             std::move(channel.sender)),
                               item, "Claude Code", "Claude Code", "grant", env());
  ASSERT_TRUE(broker::spawn_runner(std::move(job), running).has_value());
  for (int i = 0; i < 1000 && !(fs::exists(dir / "run" / "left") && fs::exists(dir / "run" / "daemon")); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(dir / "run" / "daemon")) << "the command never started its children";

  EXPECT_TRUE(running->end_all(60s));
  auto const reply = channel.receiver.receive(0ms);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text,
            "Kelvane quit while the command ran, so it ended the command and everything it started. It may have run, "
            "so check before trying again.");
  json::Object const audit = last_audit();
  EXPECT_EQ(text_member(audit, "event"), "run");
  EXPECT_EQ(text_member(audit, "ended"), "quit");
  EXPECT_EQ(*json::find(audit, "timed_out"), json::Value{false});
  EXPECT_EQ(processes_marked(mark), std::vector<pid_t>{});
}

TEST_F(Runner, RunsThatDoNotStart) {
  broker::Reply missing = run({"no-such-program-here"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(text_member(last_audit(), "error"), missing.text);
  EXPECT_EQ(json::find(last_audit(), "exit"), nullptr);

  b.data_dir = dir / "a-file";
  write_text(b.data_dir, "not a folder");
  broker::Reply no_folder = run({"/bin/true"});
  EXPECT_EQ(no_folder, broker::refusal("Could not make Kelvane's working folder: Not a directory"));
}

TEST_F(Runner, TheAuditLineFollowsTheReplyEvenWhenNobodyWaits) {
  auto channel = broker::make_reply_channel();
  channel.receiver.abandon();
  auto job = broker::start_run(b, request_of("key", call_of(proto::Call::Run{"ref", {"/bin/true"}, "", std::nullopt, {}}),
                                             std::move(channel.sender)),
                               item, "c", "c", "grant", env());
  std::vector<json::Value> reported;
  std::get<broker::RunJob>(job).reporter = broker::ReporterSender{
      [](void* self, json::Value const& entry) {
        static_cast<std::vector<json::Value>*>(self)->push_back(entry);
        return true;
      },
      &reported};
  broker::runner_thread(std::move(job));
  auto lines = audit_lines(dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "event"), "run");
  ASSERT_EQ(reported.size(), 1u);
  std::string sent_line;
  usage::write_json_line(reported[0], sent_line);
  EXPECT_EQ(sent_line, lines_of(dir / "AGENT-AUDIT.LOG")[0] + "\n");
}

}  // namespace
}  // namespace kelvane::support
