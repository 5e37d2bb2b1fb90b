// kelvane-mcp as an AI client meets it: a tools/call through the running program to a desktop
// that answers at once, and a start of the program up to its answer to initialize (beside the
// start of a program that only echoes its input).
#include <benchmark/benchmark.h>

#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/peers/line_process.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace {

using namespace kelvane;
namespace fs = std::filesystem;

constexpr std::string_view INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"bench","version":"1"}}})";
constexpr std::string_view CALL =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_find","arguments":{"query":"azure","why":"bench"}}})";

struct Setup {
  support::TempDir dir;
  fs::path data = dir / "data";
  fs::path state = dir / "state";
  support::ScopedEnv state_env{"XDG_STATE_HOME", state.string()};

  Setup() { peers::write_client_key(data, "default", 1); }
};

void BM_ToolCallRoundTrip(benchmark::State& state) {
  Setup setup;
  auto desktop = std::move(*peers::FakeDesktop::start(setup.data));
  desktop->set_default(peers::reply_step(true, "Found nothing."));
  peers::LineProcess mcp(KELVANE_MCP_PROGRAM, {}, peers::test_environment(setup.data, setup.state));
  if (!mcp.ask(INITIALIZE)) state.SkipWithError("the program did not answer initialize");
  for (auto _ : state) {
    auto answer = mcp.ask(CALL);
    if (!answer || answer->find("\"isError\":false") == std::string::npos) {
      state.SkipWithError("the tool call failed");
      break;
    }
  }
}
BENCHMARK(BM_ToolCallRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_StartToInitializeAnswer(benchmark::State& state) {
  Setup setup;
  peers::ProgramRun run;
  run.program = KELVANE_MCP_PROGRAM;
  run.environment = peers::test_environment(setup.data, setup.state);
  run.input = std::string(INITIALIZE) + "\n";
  for (auto _ : state) {
    auto result = peers::run_program(run);
    if (result.exit_code != 0 || result.out.empty()) {
      state.SkipWithError("the program did not answer");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(result.took).count());
  }
}
BENCHMARK(BM_StartToInitializeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor beside it: a program that echoes its standard input (cat), started and fed the same
// line the same way.
void BM_StartToEchoReference(benchmark::State& state) {
  peers::ProgramRun run;
  run.program = "/bin/cat";
  run.input = std::string(INITIALIZE) + "\n";
  for (auto _ : state) {
    auto result = peers::run_program(run);
    if (result.exit_code != 0 || result.out.empty()) {
      state.SkipWithError("cat did not answer");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(result.took).count());
  }
}
BENCHMARK(BM_StartToEchoReference)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
