#include "kelvane/broker/hook_queue.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "broker_fixture.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/platform/queue_file.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

proto::Call report(proto::Context ctx, std::string command) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = std::move(command);
  return call_of(proto::Call::Report{use, std::move(ctx)});
}

// The commands of the logged tool lines, in the log's order.
std::vector<std::string> logged_commands(fs::path const& data_dir) {
  std::vector<std::string> out;
  for (auto const& line : audit_lines(data_dir))
    if (text_member(line, "event") == "tool") out.push_back(text_member(line, "command"));
  return out;
}

struct Reporter {
  std::vector<json::Value> sent;
  broker::ReporterSender sender() {
    return broker::ReporterSender{[](void* self, json::Value const& entry) {
                                    static_cast<Reporter*>(self)->sent.push_back(entry);
                                    return true;
                                  },
                                  this};
  }
};

struct HookQueue : ::testing::Test {
  TempDir dir;
  TestEnv test;
  broker::Env env = test.env();
  broker::Broker b;
  TestClient alice{1};
  TestClient removed{2};
  std::vector<item::Item> items;
  Reporter reporter;

  void SetUp() override {
    b.data_dir = dir.path;
    b.clients.push_back(paired(alice, "Claude Code"));
    b.reporter = reporter.sender();
  }
  broker::OpenVault vault() const { return broker::OpenVault{items, {}}; }
  fs::path queue() const { return dir / "HOOK-QUEUE.JSONL"; }
  fs::path draining() const { return dir / "HOOK-QUEUE.DRAINING"; }
  std::string line(TestClient& client, std::string command, int64_t time = T0) {
    return client.envelope(report(client.context(time), std::move(command)));
  }
};

TEST_F(HookQueue, LineEndsOfEveryKindAreDrained) {
  write_text(queue(), line(alice, "one") + "\r\n" + line(alice, "two") + "\n\n" + line(alice, "three"));
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(fs::exists(queue()));
  EXPECT_FALSE(fs::exists(draining()));
  EXPECT_EQ(reporter.sent.size(), 3u);
}

TEST_F(HookQueue, OnlyReportsOfPairedClientsAreLoggedHoweverOld) {
  std::string find = alice.envelope(call_of(proto::Call::Find{"x", alice.context(T0)}));
  std::string forged = line(alice, "forged");
  forged[forged.find("forged")] = 'F';
  write_text(queue(), line(removed, "from a removed client") + "\n" + line(alice, "hours old", T0 - 5 * 3600) + "\n" +
                          find + "\n" + "not json\n" + forged + "\n" + line(alice, "last") + "\n");
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"hours old", "last"}));
  auto lines = audit_lines(dir.path);
  EXPECT_EQ(text_member(lines[0], "client"), "Claude Code");
}

TEST_F(HookQueue, ALeftOverDrainGoesFirstAndTheNewQueueWaits) {
  write_text(draining(), line(alice, "left over") + "\n");
  write_text(queue(), line(alice, "new") + "\n");
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"left over"}));
  EXPECT_TRUE(fs::exists(queue()));
  EXPECT_FALSE(fs::exists(draining()));
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_EQ(logged_commands(dir.path), (std::vector<std::string>{"left over", "new"}));
}

TEST_F(HookQueue, NoQueueNoDrain) {
  broker::drain_hook_queue(b, vault(), env);
  EXPECT_FALSE(fs::exists(dir / "AGENT-AUDIT.LOG"));
}

TEST_F(HookQueue, ReportsHideTheVaultsSecretsAndThePatterns) {
  item::Item sign_in = make_item(1, "Bank");
  sign_in.password.set("hunter22");
  item::Item short_one = make_item(2, "Pin");
  short_one.password.set("12345");
  item::Item api = make_item(3, "API", item::ItemKind::ApiKey);
  api.extra_count = 2;
  api.extra_fields[0].label.set("token");
  api.extra_fields[0].value.set("tok-secret-1");
  api.extra_fields[0].concealed = true;
  api.extra_fields[1].label.set("region");
  api.extra_fields[1].value.set("eu-west-1");
  items = {sign_in, short_one, api};

  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "login hunter22 12345 tok-secret-1 eu-west-1";
  broker::log_report(b, "Claude Code", use, nullptr, env);
  auto open = vault();
  broker::log_report(b, "Claude Code", use, &open, env);
  auto commands = logged_commands(dir.path);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "login hunter22 12345 tok-secret-1 eu-west-1");  // no vault: nothing of it known
  EXPECT_EQ(commands[1], "login [Kelvane: hidden] 12345 [Kelvane: hidden] eu-west-1");
}

TEST_F(HookQueue, WithoutAVaultThePatternsStillApply) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "curl --token abcdef123456 https://x";
  broker::log_report(b, "Claude Code", use, nullptr, env);
  auto lines = audit_lines(dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "command"), "curl --token [Kelvane: hidden] https://x");
  EXPECT_EQ(*json::find(lines[0], "time"), json::Value{uint64_t{T0}});
}

// Processes that append to the queue through the intake while the parent drains it.
TEST_F(HookQueue, AppendsOfSeveralProcessesDuringDrainsAreNeitherLostNorDoubled) {
  constexpr int WRITERS = 3;
  constexpr int REPORTS = 60;
  platform::set_append_pause(std::chrono::microseconds(2000));
  std::vector<pid_t> writers;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t child = ::fork();
    if (child == 0) {
      std::atomic<bool> locked{true};
      broker::IntakeOptions options;
      options.data_dir = dir.path;
      options.clock = test.clock.clock();
      options.locked = &locked;
      auto handler = broker::make_message_handler(broker::Notifier{[](void*, broker::BrokerRequest&&) {}, nullptr},
                                                  options);
      TestClient client(1);
      client.next_nonce = w * 100000;
      for (int i = 0; i < REPORTS; ++i) {
        std::string reply = broker::handle_message(
            *handler, client.envelope(report(client.context(T0), std::to_string(w) + "/" + std::to_string(i))), 1);
        if (reply.find("Queued") == std::string::npos) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    writers.push_back(child);
  }
  int running = WRITERS;
  while (running > 0) {
    broker::drain_hook_queue(b, vault(), env);
    std::this_thread::sleep_for(1ms);
    running = 0;
    for (pid_t& child : writers) {
      if (child == 0) continue;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
      } else {
        ++running;
      }
    }
  }
  broker::drain_hook_queue(b, vault(), env);
  platform::set_append_pause(std::chrono::microseconds(0));

  std::map<std::string, int> seen;
  for (auto const& command : logged_commands(dir.path)) ++seen[command];
  EXPECT_EQ(seen.size(), std::size_t{WRITERS * REPORTS});
  for (auto const& [command, count] : seen) EXPECT_EQ(count, 1) << command;
}

}  // namespace
}  // namespace kelvane::support
