// Agents that go while their runs go on: an AI client's sessions of the real kelvane-mcp start
// as many granted runs as the client's share allows, then go in one of the ways an agent goes
// (its kelvane-mcp killed, its input closed, or its calls cancelled, as an MCP client does at its
// own time-out). Kelvane lets each run end as it would, and each keeps its place in the client's
// share until it has ended, so a client cannot have more commands running than its share by
// going and asking again.
#include <gtest/gtest.h>

#include <signal.h>

#include "harness.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/line_process.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

enum class Leaving : uint8_t { Killed, InputClosed, Cancelled };

// The client's sessions, each holding one run, and the way they go.
struct Sessions {
  std::vector<std::unique_ptr<peers::LineProcess>> running;

  // Each session's call of kelvane_run, held until the test lets the commands end.
  void start(std::size_t count, std::filesystem::path const& data, std::string const& item) {
    char const* state = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(state, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      running.push_back(std::make_unique<peers::LineProcess>(KELVANE_MCP_PROGRAM, std::vector<std::string>{"--client", "agent"},
                                                             peers::test_environment(data, state)));
      // A session that did not start has no process id to signal (kill(-1) would reach every process).
      ASSERT_TRUE(running.back()->running());
      std::string const script = "touch started-" + std::to_string(i) + "; while [ ! -e go ]; do sleep 0.05; done";
      ASSERT_TRUE(running.back()->send(
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_run","arguments":{"item":")" + item +
          R"(","argv":["/bin/sh","-c",")" + script + R"("],"why":"deploy the site","max_minutes":30}}})"));
    }
  }

  // Every session goes, and is gone from the socket when this returns.
  void leave(Leaving how) {
    for (auto& session : running) {
      switch (how) {
        case Leaving::Killed:
          ASSERT_GT(session->pid(), 0);
          ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
          EXPECT_EQ(session->finish(), 128 + SIGKILL);
          break;
        case Leaving::InputClosed:
          EXPECT_EQ(session->finish(), 0);
          break;
        case Leaving::Cancelled:
          ASSERT_TRUE(session->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
          // Answered only once the cancelled call has given up its connection.
          EXPECT_EQ(session->ask(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{}})"),
                    R"({"id":2,"jsonrpc":"2.0","result":{}})");
          auto listed = session->ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
          EXPECT_TRUE(listed && listed->starts_with(R"({"id":3,)")) << listed.value_or("(ended)");
          break;
      }
    }
  }
};

std::size_t files_named(std::filesystem::path const& folder, std::string_view prefix) {
  std::size_t count = 0;
  for (auto const& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(prefix);
  return count;
}

TEST(AgentsThatLeave, RunsKeepTheirClientsShareUntilTheyEnd) {
  struct Case {
    std::string_view why;
    Leaving how;
  } const cases[] = {
      {"its kelvane-mcp sessions killed", Leaving::Killed},
      {"their input closed", Leaving::InputClosed},
      {"their calls cancelled", Leaving::Cancelled},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    TestClient agent{11};
    fs::path const run = h.desk.dir / "run";
    ASSERT_TRUE(platform::make_folders(run).has_value());
    // kelvane-mcp stamps its calls with this computer's clock.
    h.desk.test.clock.set_seconds(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    (void)peers::write_client_key(h.desk.dir.path, "agent", 11);
    std::string const item = h.on_ui([&] {
      h.desk.b.clients = {paired(agent, "Claude Code")};
      h.desk.items = {agent_item(1, "Deploy key")};
      broker::add_grant(h.desk.b, agent.key_hex, h.desk.items[0], 1, h.desk.env());
      return id_text(h.desk.items[0]);
    });
    auto const another_run = [&](std::string_view script) {
      proto::Call call = call_of(proto::Call::Run{item, {"/bin/sh", "-c", std::string(script)}, "", 1,
                                                  agent.context(now_seconds(h.desk.env()), "deploy again")});
      return parsed_reply(h.call(agent, call).get());
    };

    Sessions sessions;
    ASSERT_NO_FATAL_FAILURE(sessions.start(win::CALLS_PER_CLIENT, h.desk.dir.path, item));
    ASSERT_TRUE(h.until([&](Desk&) { return files_named(run, "started-") == win::CALLS_PER_CLIENT; }, 2min))
        << "the runs never all started";
    ASSERT_NO_FATAL_FAILURE(sessions.leave(c.how));

    // Every command still runs, and holds its place: the client's next run is not taken.
    EXPECT_EQ(another_run("touch ninth").text, broker::too_many_calls(win::CALLS_PER_CLIENT));
    EXPECT_FALSE(fs::exists(run / "ninth"));

    write_text(run / "go", "");
    ASSERT_TRUE(h.until([&](Desk& d) {
      std::size_t runs = 0;
      for (auto const& line : audit_lines(d.dir.path)) runs += text_member(line, "event") == "run";
      return runs >= win::CALLS_PER_CLIENT;
    }, 2min)) << "the runs never all ended";
    EXPECT_EQ(another_run("touch ninth").text, "Exit code 0.");
    EXPECT_TRUE(fs::exists(run / "ninth"));
  }
}

}  // namespace
}  // namespace kelvane::support
