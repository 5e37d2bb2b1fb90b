// Rating what agents send: a long but ordinary command line, the same grown to the largest
// frame, and the text kinds (a URL, a file path, an MCP tool name).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvane/agent/risk.hpp"
#include "../tests/risk_shapes.hpp"

namespace {

using kelvane::risk::RiskSubject;

std::string pipeline(std::size_t size) {
  std::string const unit =
      "cd /work/app && git fetch origin && git rebase origin/main && npm ci --no-audit && "
      "npx tsc -p tsconfig.json | tee build.log; python3 scripts/check.py --strict \"src/**/*.ts\" 2>&1 | grep -v WARN; ";
  std::string text;
  while (text.size() + unit.size() <= size) text += unit;
  return text;
}

void rate_command(benchmark::State& state) {
  std::string const command = pipeline(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::risk::rate({RiskSubject::Command{command}}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(command.size()));
}
BENCHMARK(rate_command)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Many arguments, as the broker rates a run call.
void rate_run(benchmark::State& state) {
  std::vector<std::string> argv = {"/usr/bin/rsync", "-a", "--delete"};
  for (int i = 0; i < 2000; ++i) argv.push_back("src/module" + std::to_string(i) + "/file.ts");
  argv.push_back("backup@prod-host:/srv/app/");
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::risk::rate({RiskSubject::Run{argv, 120}}));
}
BENCHMARK(rate_run);

void rate_texts(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvane::risk::rate({RiskSubject::Http{"PATCH", "api.prod.example.com", "/v2/items/42?x=1"}}));
    benchmark::DoNotOptimize(kelvane::risk::rate({RiskSubject::FileWrite{"C:\\Work\\App\\.github\\workflows\\ci.yml", "C:\\Work\\App"}}));
    benchmark::DoNotOptimize(kelvane::risk::rate({RiskSubject::McpTool{"mcp__github__create_pull_request"}}));
  }
}
BENCHMARK(rate_texts);

}  // namespace

// The shapes hardest for the rules at 64 KiB and at the largest frame: the time should grow
// in step with the length (a quadratic step would take 256 times as long for 16 times the size).
void rate_hard_shapes(benchmark::State& state) {
  auto const& shape = kelvane::support::RISK_SHAPES[state.range(0)];
  std::string const text = kelvane::support::repeated_shape(shape, static_cast<std::size_t>(state.range(1)));
  state.SetLabel(std::string(shape.name));
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::risk::rate({RiskSubject::Command{text}}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(rate_hard_shapes)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kelvane::support::RISK_SHAPES) - 1, 1), {64 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

