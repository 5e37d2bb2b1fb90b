// One hook run end to end, as the agent waits for it: start, read the event, sign, report to a
// desktop that answers at once, end.
#include <benchmark/benchmark.h>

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

}  // namespace
