// Several clients on the real agent socket at once: a coding agent's report that reached the
// desktop twice (over the socket and in the queue file, as a hook that got no answer in time
// leaves it) is logged once.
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
          ASSERT_TRUE(platform::append_locked(h.desk.dir / "HOOK-QUEUE.JSONL", hook_bytes).has_value());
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
