// One hook run end to end, as the agent waits for it: start, read the event, sign, report to a
// desktop that answers at once, end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace {

using namespace kelvane;
namespace fs = std::filesystem;

void BM_HookRunToAnsweringDesktop(benchmark::State& state) {
  support::TempDir dir;
  fs::path data = dir / "data", folder = dir / "state";
  support::ScopedEnv state_env("XDG_STATE_HOME", folder.string());
  peers::write_client_key(data, "claude-code", 2);
  auto desktop = std::move(*peers::FakeDesktop::start(data));
  desktop->set_default(peers::reply_step(true, "Logged."));

  peers::ProgramRun run;
  run.program = KELVANE_HOOK_PROGRAM;
  run.environment = peers::test_environment(data, folder);
  run.input = R"({"session_id":"s","cwd":"/w","tool_name":"Bash","tool_input":{"command":"make test","description":"run the tests"},"tool_response":{"stdout":"ok","stderr":""}})";
  for (auto _ : state) {
    auto result = peers::run_program(run);
    if (result.exit_code != 0) {
      state.SkipWithError("the hook failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(result.took).count());
  }
  if (fs::exists(data / "HOOK-QUEUE.JSONL")) state.SkipWithError("a report was queued instead of answered");
}
BENCHMARK(BM_HookRunToAnsweringDesktop)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference: a C program that writes 1 KiB to the same desktop's socket and reads its answer.
void BM_CProgramWritingOneKiBToTheSocket(benchmark::State& state) {
  support::TempDir dir;
  fs::path data = dir / "data", folder = dir / "state";
  support::ScopedEnv state_env("XDG_STATE_HOME", folder.string());
  auto desktop = std::move(*peers::FakeDesktop::start(data));

  peers::ProgramRun run;
  run.program = KELVANE_SOCKET_WRITER;
  run.arguments = {platform::agent_socket_path(data).string()};
  run.environment = peers::test_environment(data, folder);
  for (auto _ : state) {
    auto result = peers::run_program(run);
    if (result.exit_code != 0) {
      state.SkipWithError("the reference program failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(result.took).count());
  }
}
BENCHMARK(BM_CProgramWritingOneKiBToTheSocket)->UseManualTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Spent {
  double wall_ms = 0;
  double cpu_ms = 0;  // the program's own, user and system
  int status = -1;
};

// One run with standard input read from a file, timed from the spawn to the end. posix_spawn
// rather than fork: a fork copies the benchmark's page tables (and the fake desktop's many
// thread stacks), which would add the same large time to both programs and hide their ratio.
Spent spawn_and_wait(std::string const& program, std::vector<std::string> const& arguments,
                     std::vector<std::string> const& environment, fs::path const& input) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto const& text : environment) envp.push_back(const_cast<char*>(text.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Spent spent;
  auto const started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    rusage usage{};
    while (::wait4(pid, &spent.status, 0, &usage) < 0 && errno == EINTR) {
    }
    spent.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    spent.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  posix_spawn_file_actions_destroy(&actions);
  return spent;
}

// The hook's report beside the C writer, run by turns against one desktop so that both meet the
// same moments of a busy machine: the iteration's time is the hook's, the counters the medians
// (wall and the programs' own CPU) and their ratios.
void BM_HookReportBesideCWriter(benchmark::State& state) {
  support::TempDir dir;
  fs::path data = dir / "data", folder = dir / "state";
  support::ScopedEnv state_env("XDG_STATE_HOME", folder.string());
  peers::write_client_key(data, "claude-code", 2);
  auto desktop = std::move(*peers::FakeDesktop::start(data));
  desktop->set_default(peers::reply_step(true, "Logged."));
  fs::path const input = dir / "event.json";
  std::ofstream(input) << R"({"session_id":"s","cwd":"/w","tool_name":"Bash","tool_input":{"command":"make test","description":"run the tests"},"tool_response":{"stdout":"ok","stderr":""}})";
  std::vector<std::string> environment;
  for (auto const& [name, value] : peers::test_environment(data, folder)) environment.push_back(name + "=" + value);
  std::vector<std::string> const socket = {platform::agent_socket_path(data).string()};

  std::vector<double> hook_ms, writer_ms, hook_cpu, writer_cpu;
  for (auto _ : state) {
    Spent const hooked = spawn_and_wait(KELVANE_HOOK_PROGRAM, {}, environment, input);
    Spent const wrote = spawn_and_wait(KELVANE_SOCKET_WRITER, socket, environment, input);
    if (hooked.status != 0 || wrote.status != 0) return state.SkipWithError("a program failed");
    hook_ms.push_back(hooked.wall_ms);
    writer_ms.push_back(wrote.wall_ms);
    hook_cpu.push_back(hooked.cpu_ms);
    writer_cpu.push_back(wrote.cpu_ms);
    state.SetIterationTime(hooked.wall_ms / 1000);
  }
  if (fs::exists(data / "HOOK-QUEUE.JSONL")) return state.SkipWithError("a report was queued instead of answered");
  state.counters["hook_ms"] = median(hook_ms);
  state.counters["writer_ms"] = median(writer_ms);
  state.counters["ratio"] = median(hook_ms) / median(writer_ms);
  state.counters["cpu_ratio"] = median(hook_cpu) / median(writer_cpu);
}
BENCHMARK(BM_HookReportBesideCWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
