// kelvane-hook run as the agent's hook runs it, against the fake desktop.
#include "kelvane/hook/hook.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kelvane/broker/intake.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/support/lock_holder.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::StepKind;

constexpr std::string_view BASH_EVENT =
    R"({"session_id":"s1","cwd":"/work/project","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls","description":"list"},"tool_response":{"stdout":"a","stderr":""}})";

std::vector<std::string> lines_of(fs::path const& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Hook : public ::testing::Test {
 protected:
  peers::ConsoleHome home;
  TempDir& dir = home.dir;
  fs::path data = home.data;
  fs::path state = home.state;
  fs::path queue = data / "HOOK-QUEUE.JSONL";

  sign::SigningKey pair(std::string_view client = "claude-code") { return peers::write_client_key(data, client, 21); }

  peers::ProgramResult hook(std::string input, std::vector<std::string> args = {}) {
    return home.run(KELVANE_HOOK_PROGRAM, std::move(args), std::move(input), dir.path);
  }

  std::unique_ptr<peers::FakeDesktop> desktop() { return std::move(*peers::FakeDesktop::start(data)); }

  // Every queue line is one envelope the desktop's own reader and check accept.
  std::vector<proto::Call> queued_calls() {
    std::vector<proto::Call> calls;
    for (auto const& line : lines_of(queue)) {
      auto envelope = broker::read_envelope(line);
      EXPECT_TRUE(envelope) << line;
      if (!envelope) continue;
      auto call = sign::verify_call(*envelope);
      EXPECT_TRUE(call) << call.error();
      if (call) calls.push_back(*call);
    }
    return calls;
  }
};

void expect_silent(peers::ProgramResult const& result) {
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(result.timed_out);
}

TEST_F(Hook, AnsweredReportIsNotQueued) {
  auto key = pair();
  auto fake = desktop();
  fake->push(peers::reply_step(true, "Logged."));
  auto result = hook(std::string(BASH_EVENT), {"--name", "My Agent"});
  expect_silent(result);
  EXPECT_FALSE(fs::exists(queue));
  auto received = fake->received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].call) << received[0].refusal;
  EXPECT_EQ(received[0].envelope->client, sign::public_key_hex(key));
  auto const& report = std::get<proto::Call::Report>(received[0].call->kind);
  EXPECT_EQ(report.tool_use.tool, "Bash");
  EXPECT_EQ(report.tool_use.command, "ls");
  EXPECT_EQ(report.tool_use.bytes_out, 1u);
  EXPECT_EQ(report.ctx.why, "report a tool use the agent made");
  EXPECT_EQ(report.ctx.app, "kelvane-hook 0.17.2");
  EXPECT_EQ(report.ctx.folder, "/work/project");  // the agent's folder, not the hook's
  EXPECT_FALSE(fs::exists(dir / "Marloft"));
}

// Only an answer that the desktop took the report counts as delivery: a report it let go unread,
// refused, or whose connection ended without a whole answer (Kelvane quit as it came) is queued,
// once, as the hook wrote it.
TEST_F(Hook, AReportTheDesktopDidNotConfirmIsQueued) {
  pair();
  auto fake = desktop();
  struct Case {
    std::string_view why;
    peers::Step step;
    std::size_t queued;
  } const cases[] = {
      {"logged", peers::reply_step(true, "Logged."), 0},
      {"queued by the desktop", peers::reply_step(true, "Queued until Kelvane is unlocked."), 0},
      {"let go unread", peers::kind_step(StepKind::LetGoUnread), 1},
      {"closed unread, without a word", peers::kind_step(StepKind::CloseUnread), 1},
      {"closed after it was read, without an answer", peers::kind_step(StepKind::CloseWithoutReply), 1},
      {"an answer cut short", peers::kind_step(StepKind::ShortBody), 1},
      {"an answer that is no reply", peers::raw_step("not json"), 1},
      {"refused: the desktop could not keep it",
       peers::reply_step(false, "Kelvane is locked and could not keep this report in its queue, so it was not logged."),
       1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(queue);
    std::size_t const read_before = fake->received().size();
    fake->push(c.step);
    expect_silent(hook(std::string(BASH_EVENT)));
    auto const calls = queued_calls();
    ASSERT_EQ(calls.size(), c.queued);
    if (c.queued == 0) continue;
    auto const& queued = std::get<proto::Call::Report>(calls[0].kind);
    EXPECT_EQ(queued.tool_use.command, "ls");
    // The very report the desktop read, where it read it: the two copies are one report.
    auto const received = fake->received();
    if (received.size() > read_before && received.back().call) {
      EXPECT_EQ(queued.ctx.nonce, std::get<proto::Call::Report>(received.back().call->kind).ctx.nonce);
    }
  }
}

TEST_F(Hook, NothingListeningQueuesOneLineARun) {
  pair();
  for (std::size_t run = 1; run <= 3; ++run) {
    expect_silent(hook(std::string(BASH_EVENT)));
    EXPECT_EQ(queued_calls().size(), run);
  }
  auto calls = queued_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(std::get<proto::Call::Report>(calls[0].kind).tool_use.tool, "Bash");
}

// A hard link planted at the queue's name (to the audit log, a vault file, any file of the
// owner's): the hook writes nothing into the file it is another name of, nor changes its mode.
TEST_F(Hook, NothingIsQueuedIntoAFileWithAnotherName) {
  pair();
  fs::path const victim = data / "AGENT-AUDIT.LOG";
  {
    std::ofstream(victim) << "the log as it was\n";
  }
  fs::permissions(victim, fs::perms(0644));
  fs::create_hard_link(victim, queue);
  expect_silent(hook(std::string(BASH_EVENT)));
  EXPECT_EQ(lines_of(victim), std::vector<std::string>{"the log as it was"});
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
}

TEST_F(Hook, SlowOrSilentDesktopGetsTheReportQueuedWithinTheWait) {
  pair();
  auto fake = desktop();
  struct Case { peers::Step step; } const cases[] = {
      // Written, answered far too late: later than a hook on a machine running several times
      // its core count takes to give up (the desktop stand-in drops the pause when it stops).
      {peers::reply_step(true, "Logged.", "null", 30s)},
      {peers::kind_step(StepKind::NeverRead)},
  };
  std::size_t expected_lines = 0;
  for (auto const& c : cases) {
    for (int run = 0; run < 2; ++run) {
      fake->push(c.step);
      auto result = hook(std::string(BASH_EVENT));
      expect_silent(result);
      EXPECT_GE(result.took, hook::REPORT_WAIT);
      // Queued at all: the hook stopped waiting before the desktop's late answer came.
      EXPECT_EQ(queued_calls().size(), ++expected_lines);
    }
  }
}

// The wait, timed around the one call that waits, so that what starting the program costs on a
// busy machine is no part of it. With no desktop the report is queued at once, well within the
// wait. With a desktop that never reads, or answers 30 s late, it is queued after the 600 ms
// wait and the 200 ms grace the worker gets once it has begun writing. The 2 s of room are for a
// machine running several times its core count; a call that waited for the answer misses it.
TEST_F(Hook, TheWaitEndsWithinTheGraceWhateverTheDesktopDoes) {
  using Clock = std::chrono::steady_clock;
  fs::path const pipe = platform::agent_socket_path(data);
  auto report = [&](std::chrono::milliseconds wait) {
    fs::remove(queue);
    auto const started = Clock::now();
    EXPECT_TRUE(hook::report_via_pipe(std::string(BASH_EVENT), pipe, queue, wait));
    auto const took = Clock::now() - started;
    EXPECT_EQ(lines_of(queue), std::vector<std::string>{std::string(BASH_EVENT)});
    return took;
  };
  // Nothing listening: queued at once, long before a wait it has no need of.
  EXPECT_LT(report(30s), 15s);

  auto fake = desktop();
  struct Case {
    char const* why;
    peers::Step step;
  } const cases[] = {
      {"answered too late", peers::reply_step(true, "Logged.", "null", 30s)},
      {"never read", peers::kind_step(StepKind::NeverRead)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fake->push(c.step);
    auto const took = report(hook::REPORT_WAIT);
    EXPECT_GE(took, hook::REPORT_WAIT);
    EXPECT_LT(took, hook::REPORT_WAIT + hook::DELIVERY_GRACE + 2s);
  }
}

// Another program holds the queue's lock at either of its names and keeps it (a hook stopped in
// its terminal while it held it, a program that means to hold the agent up). The hook ends
// while the lock is still held, having waited for no one: silent, with code 0. Behind a held
// left-over drain the queue's name is a new file, and the report is queued there once; a held
// queue cannot take it, and the report is lost, the queue's lines left as they were.
TEST_F(Hook, ALockAnotherProgramHoldsHoldsUpNoHook) {
  pair();
  struct Case {
    std::string_view why;
    std::string_view held;
    bool queued;
  } const cases[] = {
      {"the queue held", "HOOK-QUEUE.JSONL", false},
      {"the left-over drain held", "HOOK-QUEUE.DRAINING", true},
  };
  std::string const earlier = "{\"queued\":\"earlier\"}";
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(data / "HOOK-QUEUE.JSONL");
    fs::remove(data / "HOOK-QUEUE.DRAINING");
    {
      std::ofstream(data / c.held) << earlier << "\n";
    }
    LockHolder holder(data / c.held);
    ASSERT_TRUE(holder.holding());
    for (bool with_desktop : {false, true}) {
      SCOPED_TRACE(with_desktop ? "a desktop that never reads" : "no desktop");
      std::unique_ptr<peers::FakeDesktop> fake;
      if (with_desktop) {
        fake = desktop();
        fake->push(peers::kind_step(StepKind::NeverRead));
      }
      expect_silent(hook(std::string(BASH_EVENT)));
      EXPECT_TRUE(holder.still_holding());
    }
    EXPECT_EQ(lines_of(data / c.held), std::vector<std::string>{earlier});
    if (c.queued) {
      EXPECT_EQ(queued_calls().size(), 2u);
    }
    holder.let_go();
  }
}

// The wait for the lock, timed around the one call that waits: it ends with the report's wait
// and grace, as the delivery does, with no desktop (queued at once) or one that never reads. The
// 2 s of room are for a machine running several times its core count; a hook that waited for
// the lock's holder would miss them by far.
TEST_F(Hook, TheWaitForAHeldQueueEndsWithTheReportsWait) {
  using Clock = std::chrono::steady_clock;
  fs::path const pipe = platform::agent_socket_path(data);
  fs::create_directories(data);
  LockHolder holder(queue);
  ASSERT_TRUE(holder.holding());
  auto report = [&] {
    auto const started = Clock::now();
    EXPECT_TRUE(hook::report_via_pipe(std::string(BASH_EVENT), pipe, queue, hook::REPORT_WAIT));
    return Clock::now() - started;
  };
  EXPECT_LT(report(), hook::REPORT_WAIT + hook::DELIVERY_GRACE + 2s);
  auto fake = desktop();
  fake->push(peers::kind_step(StepKind::NeverRead));
  EXPECT_LT(report(), hook::REPORT_WAIT + hook::DELIVERY_GRACE + 2s);
  EXPECT_TRUE(holder.still_holding());
  EXPECT_EQ(fs::file_size(queue), 0u);
}

TEST_F(Hook, InputThatIsNoReportDoesNothing) {
  pair();
  auto fake = desktop();
  std::string huge = R"({"tool_name":"Bash","tool_input":{"command":")" + std::string(40u << 20, 'x') + R"("}})";
  struct Case { std::string input; } const cases[] = {
      {""},
      {"{not json"},
      {R"({"tool_name":""})"},
      {R"({"tool_name":"mcp__kelvane__kelvane_run","tool_input":{}})"},
      {R"({"tool_name":"Bash"} trailing)"},
      {huge},  // cut at 32 MiB: no longer one JSON value
  };
  for (auto const& c : cases) {
    auto result = hook(c.input);
    expect_silent(result);
  }
  EXPECT_EQ(fake->connections(), 0u);
  EXPECT_FALSE(fs::exists(queue));
}

TEST_F(Hook, WithoutAKeyOrWithDirectNothingGoesToTheDesktop) {
  auto fake = desktop();
  expect_silent(hook(std::string(BASH_EVENT)));
  pair("other-client");
  expect_silent(hook(std::string(BASH_EVENT), {"--client", "Other_Client"}));  // not an id: claude-code
  pair();
  expect_silent(hook(std::string(BASH_EVENT), {"--direct"}));
  EXPECT_EQ(fake->connections(), 0u);
  EXPECT_FALSE(fs::exists(queue));
  expect_silent(hook(std::string(BASH_EVENT), {"--client", "other-client"}));
  EXPECT_EQ(fake->received().size(), 1u);
}

TEST_F(Hook, HooksAppendingAtOnceLeaveWholeLines) {
  pair();
  constexpr int runs = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i)
    threads.emplace_back([&, i] {
      std::string event = R"({"tool_name":"Write","tool_input":{"file_path":"/f)" + std::to_string(i) +
                          R"(","content":")" + std::string(20000, 'c') + R"("}})";
      expect_silent(hook(event));
    });
  for (auto& thread : threads) thread.join();
  auto calls = queued_calls();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(runs));
  std::set<std::string> paths;
  for (auto const& call : calls) paths.insert(std::get<proto::Call::Report>(call.kind).tool_use.path);
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(runs));
}

// The agent may run its hooks under a file-size limit. A hook the limit stops part way through
// its line ends as quietly as any run (not killed by the limit's signal) and leaves the queue as
// it was, so the next hook's report is queued whole on a line of its own.
TEST_F(Hook, AHookStoppedByTheFileSizeLimitLeavesTheQueueAsItWas) {
  pair();
  expect_silent(hook(std::string(BASH_EVENT)));
  auto const read = [&] {
    auto bytes = platform::read_file(queue);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  std::string const before = read();
  ASSERT_FALSE(before.empty());
  // Half way into the second line, which is as long as the first.
  std::string const limit = "--fsize=" + std::to_string(before.size() + before.size() / 2);
  expect_silent(home.run("/usr/bin/prlimit", {limit, KELVANE_HOOK_PROGRAM}, std::string(BASH_EVENT), dir.path));
  EXPECT_EQ(read(), before);
  expect_silent(hook(std::string(BASH_EVENT)));
  EXPECT_EQ(queued_calls().size(), 2u);
}

// The hook finds the key that kelvane-mcp's pairing wrote through the same data-folder rule,
// with no KELVANE_HOME and no LOCALAPPDATA, started from another folder.
TEST_F(Hook, PairedWithKelvaneMcpAndReportedWithoutLocalAppData) {
  fs::path user_home = dir / "home";
  fs::path shared_data = user_home / ".local" / "share" / "Marloft" / "Kelvane";
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", user_home.string()},
                                                          {"XDG_STATE_HOME", state.string()}};
  if (char const* asan = std::getenv("ASAN_OPTIONS")) env.emplace_back("ASAN_OPTIONS", asan);
  auto fake = std::move(*peers::FakeDesktop::start(shared_data));
  fake->push(peers::reply_step(true, "Paired."));
  fake->push(peers::reply_step(true, "Logged."));

  peers::ProgramRun pairing;
  pairing.program = KELVANE_MCP_PROGRAM;
  pairing.arguments = {"pair", "--client", "claude-code", "--name", "Claude Code"};
  pairing.environment = env;
  auto paired = peers::run_program(pairing);
  ASSERT_EQ(paired.exit_code, 0) << paired.out << paired.err;

  fs::path elsewhere = dir / "project";
  fs::create_directories(elsewhere);
  peers::ProgramRun run;
  run.program = KELVANE_HOOK_PROGRAM;
  run.environment = env;
  run.input = std::string(BASH_EVENT);
  run.working_folder = elsewhere;
  expect_silent(peers::run_program(run));

  auto received = fake->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].envelope->client, received[0].envelope->client);  // the paired key
  ASSERT_TRUE(received[1].call);
  EXPECT_EQ(std::string(proto::wire_name(*received[1].call)), "report");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(ParseArgs, OptionsAndDefaults) {
  using Args = std::vector<std::string>;
  struct Case { Args args; std::string client, name; bool direct; } const cases[] = {
      {{}, "claude-code", "Claude Code", false},
      {{"--client", "Cursor"}, "claude-code", "Claude Code", false},
      {{"--client", "a b"}, "claude-code", "Claude Code", false},
      {{"--client", "--direct"}, "--direct", "Claude Code", true},
      {{"--client", "x1", "--client", "x2"}, "x1", "Claude Code", false},
      {{"--name", "   "}, "claude-code", "Claude Code", false},
      {{"--name", " Agent "}, "claude-code", " Agent ", false},
      {{"--name"}, "claude-code", "Claude Code", false},
  };
  for (auto const& c : cases) {
    auto options = hook::parse_args(c.args);
    EXPECT_EQ(options.client, c.client);
    EXPECT_EQ(options.name, c.name);
    EXPECT_EQ(options.direct, c.direct);
  }
  auto logged = hook::parse_args(Args{"--log", "--env-file", "--env-file", "e"});
  EXPECT_EQ(logged.log, "--env-file");
  EXPECT_EQ(logged.env_file, "--env-file");
}

// The input is read whole up to the limit, whatever the pieces it comes in and wherever the
// string's room runs out.
TEST(ReadInput, TakesEverythingUpToTheLimit) {
  struct Case { std::size_t size, limit; } const cases[] = {
      {0, 1024},     {159, 32 << 20}, {4095, 32 << 20}, {4096, 32 << 20}, {4097, 32 << 20},
      {300'000, 32 << 20}, {300'000, 65'536}, {10, 3}, {5000, 5000}, {5000, 4096},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    std::string sent(c.size, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 23);
    // A stream socket rather than a pipe: the writer of an input cut at the limit gets an error,
    // not the signal.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::thread writer([&] {
      // In small, uneven pieces, as a pipe may hand them over.
      for (std::size_t at = 0; at < sent.size();) {
        std::size_t const piece = std::min<std::size_t>(sent.size() - at, 1000 + at % 3001);
        ssize_t put = ::send(ends[1], sent.data() + at, piece, MSG_NOSIGNAL);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(ends[1]);
    });
    std::string const got = hook::read_input(ends[0], c.limit);
    ::close(ends[0]);
    writer.join();
    EXPECT_EQ(got, sent.substr(0, c.limit));
  }
}

}  // namespace
}  // namespace kelvane::support
