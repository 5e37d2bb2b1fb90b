// Several clients on the real agent socket at once: one client's held calls keep no other
// client waiting, and a coding agent's report that reached the desktop twice (over the socket
// and in the queue file, as a hook that got no answer in time leaves it) is logged once.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "kelvane/platform/queue_file.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

proto::Call report_of(TestClient& client, std::string command) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = std::move(command);
  return call_of(proto::Call::Report{use, client.context(T0)});
}

std::size_t tool_lines(fs::path const& data_dir, std::string_view command) {
  std::size_t count = 0;
  for (auto const& line : audit_lines(data_dir))
    count += text_member(line, "event") == "tool" && text_member(line, "command") == command;
  return count;
}

// Alice, an AI client whose grant lets her run commands without asking; Bob, another AI client
// with a grant of his own; Carol, a coding agent's hook.
struct Clients {
  TestClient alice{1};
  TestClient bob{2};
  TestClient carol{3};

  void pair(Harness& h) {
    h.on_ui([&] {
      h.desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor"), paired(carol, "Claude Code hook")};
      h.desk.items = {agent_item(1, "Deploy key", "127.0.0.1"), agent_item(2, "Other", "127.0.0.1")};
      broker::add_grant(h.desk.b, alice.key_hex, h.desk.items[0], 1, h.desk.env());
      broker::add_grant(h.desk.b, bob.key_hex, h.desk.items[1], 1, h.desk.env());
      return 0;
    });
  }
};

std::string stdout_of(broker::Reply const& reply) {
  auto const* data = std::get_if<json::Object>(&reply.data.data);
  return data != nullptr ? text_member(*data, "stdout") : "<no data>";
}

struct ClientShares : ::testing::Test, Clients {
  // How long a call may go without the beginning of its reply before the test gives up on it
  // rather than hang: far more than any answer here takes, however busy the machine.
  static constexpr std::chrono::seconds guard = 10min;
  Harness h;

  void SetUp() override {
    pair(h);
    // The commands' working folder, where the test lets the held ones end.
    ASSERT_TRUE(platform::make_folders(h.desk.dir / "run").has_value());
  }
  // Whatever the test did, the held commands end before the harness waits for its runners.
  void TearDown() override { write_text(h.desk.dir / "run" / "go", ""); }

  std::string ref(std::size_t i) { return h.on_ui([&] { return id_text(h.desk.items[i]); }); }
  std::future<std::string> run(TestClient& client, std::size_t item, std::string script) {
    std::vector<std::string> argv{"/bin/sh", "-c", std::move(script)};
    // A limit that never stops a held command on a slow machine before the test lets it end.
    return h.call(client, call_of(proto::Call::Run{ref(item), std::move(argv), "", 30, client.context(T0, "deploy")}),
                  guard);
  }
  broker::Reply answer(TestClient& client, proto::Call const& call) {
    return parsed_reply(h.call(client, call, guard).get());
  }
};

// Waits until `count` of the calls have their reply; false when they do not within minutes.
bool until_answered(std::vector<std::future<std::string>> const& calls, std::size_t count) {
  auto const end = std::chrono::steady_clock::now() + 5min;
  for (;;) {
    std::size_t answered = 0;
    for (auto const& call : calls) answered += call.wait_for(0s) == std::future_status::ready;
    if (answered >= count) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(ClientShares, OneClientsHeldRunsKeepNoOtherClientWaiting) {
  // Alice asks for as many runs as the socket serves at once, each held until the test makes
  // the file it waits for.
  std::vector<std::future<std::string>> alices;
  for (std::size_t i = 0; i < win::MAX_CALLS; ++i)
    alices.push_back(run(alice, 0, "while [ ! -e go ]; do sleep 0.1; done; echo held"));
  // Her share runs; every other call of hers is answered at once with what to do.
  ASSERT_TRUE(until_answered(alices, win::MAX_CALLS - win::CALLS_PER_CLIENT));
  std::vector<std::future<std::string>> held;
  for (auto& call : alices) {
    if (call.wait_for(0s) != std::future_status::ready) {
      held.push_back(std::move(call));
      continue;
    }
    auto const refused = parsed_reply(call.get());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, broker::too_many_calls(win::CALLS_PER_CLIENT));
  }
  ASSERT_EQ(held.size(), win::CALLS_PER_CLIENT);

  // Bob's find and run and Carol's report are answered while Alice's share is held, and so is
  // a report of Alice's own: a report holds no place.
  EXPECT_EQ(answer(bob, call_of(proto::Call::Find{"other", bob.context(T0)})).text.substr(0, 9), "1 item(s)");
  auto const ran = parsed_reply(run(bob, 1, "echo bob").get());
  EXPECT_EQ(ran.text, "Exit code 0.");
  EXPECT_EQ(stdout_of(ran), "bob\n");
  EXPECT_EQ(answer(carol, report_of(carol, "carol's")).text, "Logged.");
  EXPECT_EQ(answer(alice, report_of(alice, "alice's")).text, "Logged.");
  EXPECT_TRUE(h.until([](Desk& d) {
    return tool_lines(d.dir.path, "carol's") == 1 && tool_lines(d.dir.path, "alice's") == 1;
  }));

  write_text(h.desk.dir / "run" / "go", "");
  for (auto& call : held) {
    auto const reply = parsed_reply(call.get());
    EXPECT_EQ(reply.text, "Exit code 0.");
    EXPECT_EQ(stdout_of(reply), "held\n");
  }
  // Her places are free again.
  EXPECT_EQ(parsed_reply(run(alice, 0, "echo again").get()).text, "Exit code 0.");
}

// How one report reaches the desktop: over the socket, as the copy the hook queues when no
// answer came in time, and the vault locked and unlocked around them.
enum class Step : uint8_t { Send, HookQueues, Lock, Unlock };

TEST(ReportCopies, AReportThatCameTwiceIsLoggedOnce) {
  using enum Step;
  struct Case {
    std::string_view why;
    std::vector<Step> steps;
  } const cases[] = {
      {"the hook gave up before the desktop read the report", {HookQueues, Send}},
      {"the desktop answered after the hook gave up", {Send, HookQueues}},
      {"while locked, the intake queued the report it took and the hook its own copy",
       {Lock, Send, HookQueues, Unlock}},
      {"the unlock's drain logged the hook's copy before the desktop read the report",
       {Lock, HookQueues, Unlock, Send}},
      {"the hook's copy came after the unlock's drain", {Lock, Send, Unlock, HookQueues}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    Clients clients;
    clients.pair(h);
    proto::Call const call = report_of(clients.carol, "the report");
    std::string const hook_line = clients.carol.envelope(call) + "\n";
    std::span const hook_bytes(reinterpret_cast<uint8_t const*>(hook_line.data()), hook_line.size());
    for (Step step : c.steps) {
      switch (step) {
        case Send: {
          auto reply = parsed_reply(h.call(clients.carol, call).get());
          EXPECT_TRUE(reply.ok) << reply.text;
          h.on_ui([] { return 0; });  // after the report the intake posted
          break;
        }
        case HookQueues:
          ASSERT_TRUE(platform::append_locked(h.desk.dir / "HOOK-QUEUE.JSONL", hook_bytes,
                                                  std::chrono::steady_clock::now() + std::chrono::minutes(1)).has_value());
          break;
        case Lock:
          h.on_ui([&] {
            h.desk.lock();
            return 0;
          });
          break;
        case Unlock:
          h.on_ui([&] {
            h.desk.unlock();
            return 0;
          });
          break;
      }
    }
    // Whatever is still queued is drained at the next unlock.
    h.on_ui([&] {
      h.desk.lock();
      h.desk.unlock();
      return 0;
    });
    EXPECT_EQ(tool_lines(h.desk.dir.path, "the report"), 1u);
    EXPECT_FALSE(fs::exists(h.desk.dir / "HOOK-QUEUE.JSONL"));
  }
}

}  // namespace
}  // namespace kelvane::support
