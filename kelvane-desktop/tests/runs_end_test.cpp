// An agent's command, run by the desktop under a grant, ends as a whole however it comes to its
// end: after the owner locked Kelvane, when it had killed its own keeper first, and when the
// owner quits while it still runs. Its end is told to the agent and written to the audit log
// each time, and nothing that carries the run's mark is left. An HTTPS request under a grant
// that is under way when the owner quits is aborted, told and written the same way.
#include <fstream>
#include <future>

#include "kelvane/agent/win_reply.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/broker/quit.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/support/run_marks.hpp"
#include "kelvane/support/tls_peer.hpp"
#include "desktop_fixture.hpp"

namespace kelvane::main::apptest {
namespace {

class RunsEnd : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = pair_test_client();
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
    auto item = item::new_item(platform::os_random(), made->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    ASSERT_TRUE(item.has_value());
    item->title.set("Deploy");
    item->password.set("Mq2-deploy-Ridge-41");
    item->agent_policy.allow = true;
    item->agent_policy.hosts.set("127.0.0.1");
    item->extra_count = 1;
    item->extra_fields[0].label.set("Run mark");
    item->extra_fields[0].value.set(mark_);
    item_ = broker::item_id_text(*item);
    ASSERT_TRUE(made->vault->save_item(std::move(*item)).has_value());
    // A standing grant, so the run starts without the owner's press.
    broker::Grant const grant{sign::public_key_hex(*client_), item_, 1'700'000'000, std::nullopt};
    std::ofstream(data_dir() / broker::GRANTS_FILE) << broker::grants_json({&grant, 1});
    StartOptions options = default_options();
    options.start_pipe_server = true;
    start_app(std::move(options));
    unlock_with(PASSWORD);
  }
  void TearDown() override {
    support::kill_marked(mark_);
    DesktopTest::TearDown();
  }

  // The command, in the run folder: two children left running, then `then`. Its limit of an
  // hour is not what ends it here, however slowly a busy machine runs it.
  proto::Call run_call(std::string const& then) {
    proto::Call call;
    call.kind = proto::Call::Run{item_,
                                 {"/bin/sh", "-c", std::string(support::LEAVE_TWO_CHILDREN) + then},
                                 "",
                                 60,
                                 call_context("deploy the service")};
    return call;
  }
  std::filesystem::path run_folder() const { return data_dir() / "run"; }
  bool children_run() const {
    return std::filesystem::exists(run_folder() / "left") && std::filesystem::exists(run_folder() / "daemon");
  }
  // Starts the call, and runs the App's loop until the command's children run.
  std::future<client::Reply> start_run(std::string const& then) {
    auto answer = send_call(*client_, run_call(then), [](auto&) { return true; });
    EXPECT_TRUE(pump_until([&] { return children_run(); }, 120s)) << "the command never started its children";
    return answer;
  }
  // The run's own line, written once its agent has been answered; the last line until then is
  // another event's.
  bool run_line_written() const {
    json::Object const line = last_audit_line();
    return text_of(line, "event") == "run" && json::find(line, "seconds") != nullptr;
  }
  json::Object last_audit_line() const {
    std::ifstream in(data_dir() / "AGENT-AUDIT.LOG");
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    auto value = json::parse(last);
    if (!value || !std::holds_alternative<json::Object>(value->data)) return {};
    return std::get<json::Object>(value->data);
  }
  static std::string text_of(json::Object const& line, std::string_view key) {
    json::Value const* value = json::find(line, key);
    return value != nullptr && std::holds_alternative<std::string>(value->data) ? std::get<std::string>(value->data)
                                                                                : std::string("<absent>");
  }

  std::optional<sign::SigningKey> client_;
  std::string item_;
  std::string const mark_ = support::new_run_mark();
};

// The owner locks while the command runs; the command then kills its keeper and exits. Where it
// can reach its keeper (no namespace of its own), the desktop ends what the keeper held and tells
// the agent so; where it cannot, the run ends as the program does. Nothing is left either way.
TEST_F(RunsEnd, AfterLockARunThatKilledItsKeeperLeavesNothing) {
  auto answer = start_run("until [ -f go ]; do sleep 0.01; done; kill -KILL $PPID; exit 3");
  act(ui::ActionKind::Lock);
  ASSERT_EQ(ui().screen, ui::Screen::Unlock);
  std::ofstream(run_folder() / "go").put('\n');
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 120s));
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
  ASSERT_TRUE(pump_until([&] { return run_line_written(); }, 120s)) << "the run's audit line never came";
  json::Object const line = last_audit_line();
  if (support::commands_reach_their_keeper()) {
    EXPECT_EQ(text_of(line, "ended"), "keeper_killed");
    EXPECT_EQ(reply.text,
              "The command's keeper was killed, so Kelvane ended the command and everything it started. It may have "
              "run, so check before trying again.");
  } else {
    EXPECT_EQ(reply.text, "Exit code 3.");
    EXPECT_EQ(text_of(line, "ended"), "<absent>");
  }
  EXPECT_EQ(support::processes_marked(mark_), std::vector<pid_t>{});
}

// The owner quits while the command runs: the command and what it started end, the agent hears
// why, and the audit log's last line is the run's, saying that it ended because Kelvane quit.
TEST_F(RunsEnd, QuitEndsARunningCommandAndWritesItsEnd) {
  auto answer = start_run("exec sleep 600");
  ASSERT_TRUE(children_run());
  perform(*app_, ui::effect(ui::EffectCode::QuitNow));
  EXPECT_TRUE(app_->quit);
  EXPECT_TRUE(win::await_answers_written(0ms)) << "Quit returned before the agent's answer was written";
  json::Object const line = last_audit_line();
  EXPECT_EQ(text_of(line, "event"), "run");
  EXPECT_EQ(text_of(line, "ended"), "quit");
  EXPECT_EQ(support::processes_marked(mark_), std::vector<pid_t>{});
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            "Kelvane quit while the command ran, so it ended the command and everything it started. It may have run, "
            "so check before trying again.");
}

// The program ends at once (its display went) while a command runs and a pairing waits on the
// card, and the loop never turns again: the ending thread ends the command as Quit does, so its
// agent and the audit log say that Kelvane quit while it ran and nothing it started is left, and
// tells the pairing's agent that nothing was done, not that the connection closed after a request
// that may have run. The waits are long here so that a slow machine does not change the answers;
// each ends as soon as what it waits for is done.
TEST_F(RunsEnd, AnEndAtOnceEndsARunAsQuitDoesAndTellsTheCardsAgentNothingWasDone) {
  auto answer = start_run("exec sleep 600");
  ASSERT_TRUE(children_run());
  auto newcomer = sign::new_signing_key();
  ASSERT_TRUE(newcomer.has_value());
  auto pairing = send_call(*newcomer, proto::Call{proto::Call::Pair{"Codex", "LAPTOP-2", "K7-2Q", call_context("pair")}},
                           [&](auto&) { return app_->broker.pairing.has_value(); });

  answer_agent_calls_at_once(app_->jobs.get(), SuddenEndWaits{120s, 120s});
  EXPECT_TRUE(win::await_answers_written(0ms)) << "the end came before the agents' answers were written";
  ASSERT_EQ(pairing.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(pairing.get(), client::failed_reply(std::string(broker::QUIT_NOTHING_DONE_TEXT)));
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            "Kelvane quit while the command ran, so it ended the command and everything it started. It may have run, "
            "so check before trying again.");
  json::Object const line = last_audit_line();
  EXPECT_EQ(text_of(line, "event"), "run");
  EXPECT_EQ(text_of(line, "ended"), "quit");
  EXPECT_EQ(support::processes_marked(mark_), std::vector<pid_t>{});
}

// The owner quits while a request waits for a server that took it and never answers: the
// request is aborted, the agent hears that it may have reached the server, and the audit log's
// last line is the request's, saying that it ended because Kelvane quit. The request's own
// time-outs would hold it for minutes, far past the quit's wait.
TEST_F(RunsEnd, QuitAbortsAnHttpsRequestUnderWayAndWritesItsEnd) {
  if (!support::test_pki().error.empty()) GTEST_SKIP() << support::test_pki().error;
  support::NoProxyEnvironment no_proxy;
  std::promise<void> arrived;
  std::future<void> reached = arrived.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  support::TlsPeer silent(support::test_pki().server_cert, support::test_pki().server_key,
                          [&](support::PeerConnection& c) {
                            c.read_request();
                            arrived.set_value();
                            released.wait_for(60s);
                          });
  ASSERT_TRUE(silent.ready());
  app_->env.http.ca_file = support::test_pki().ca_file;
  app_->env.http.timeouts = {30s, 10min, 10min};
  proto::Call call;
  call.kind = proto::Call::Http{item_, "POST", "https://127.0.0.1:" + std::to_string(silent.port()) + "/deploy", {},
                                std::string("{}"), "", call_context("deploy the service")};
  auto answer = send_call(*client_, std::move(call), [&](auto&) { return reached.wait_for(0ms) == std::future_status::ready; });
  ASSERT_EQ(reached.wait_for(0ms), std::future_status::ready) << "the request never reached the server";

  perform(*app_, ui::effect(ui::EffectCode::QuitNow));
  EXPECT_TRUE(app_->quit);
  // The program would exit now: the agent's answer must be on its way already.
  EXPECT_TRUE(win::await_answers_written(0ms)) << "Quit returned before the agent's answer was written";
  json::Object const line = last_audit_line();
  EXPECT_EQ(text_of(line, "event"), "http");
  EXPECT_EQ(text_of(line, "ended"), "quit");
  client::Reply const reply = answer.get();
  release.set_value();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Kelvane quit while the request was under way; it may have reached the server.");
}

// The owner quits while an item offer and a pairing wait for the owner's answer: each agent is
// told that Kelvane quit before the owner answered and that nothing was saved or paired, not that
// the connection closed after a request it may have carried out. A call that comes during the
// quit is told at once that nothing was done, and a report goes to the queue.
TEST_F(RunsEnd, QuitTellsTheAgentsWaitingForTheOwnerThatNothingWasSavedOrPaired) {
  proto::Call::OfferItem offer;
  offer.title = "Deploy key";
  offer.item_type = "api_key";
  offer.website = "https://deploy.example.com";
  offer.key = "dk-1234567";
  offer.ctx = call_context("keep the deploy key");
  auto offered = send_call(*client_, proto::Call{offer}, [&](auto&) { return app_->broker.offer || !app_->broker.offers.empty(); });
  auto newcomer = sign::new_signing_key();
  ASSERT_TRUE(newcomer.has_value());
  auto pairing = send_call(*newcomer, proto::Call{proto::Call::Pair{"Codex", "LAPTOP-2", "K7-2Q", call_context("pair")}},
                           [&](auto&) { return app_->broker.pairing.has_value(); });

  perform(*app_, ui::effect(ui::EffectCode::QuitNow));
  EXPECT_TRUE(app_->quit);
  // Answered by the quit itself; without an answer the agents would wait for minutes.
  ASSERT_EQ(offered.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(pairing.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(offered.get(), client::failed_reply(std::string(broker::QUIT_BEFORE_OFFER)));
  EXPECT_EQ(pairing.get(), client::failed_reply(std::string(broker::QUIT_BEFORE_PAIRING)));

  proto::Call::Find find;
  find.query = "deploy";
  find.ctx = call_context("find the deploy key");
  EXPECT_EQ(mcp::call_agent(*client_, proto::Call{find}),
            client::failed_reply(std::string(broker::QUIT_NOTHING_DONE_TEXT)));
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "ls";
  client::Reply const reported = mcp::call_agent(*client_, proto::Call{proto::Call::Report{use, call_context("report")}});
  EXPECT_EQ(reported.text, "Queued until Kelvane is unlocked.");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "HOOK-QUEUE.JSONL"));
}

}  // namespace
}  // namespace kelvane::main::apptest
