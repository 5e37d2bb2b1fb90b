// Reading the largest call body a pipe frame can carry (1 MiB), in the two shapes that stress
// the reader differently: one long string with escapes, and many short list elements.
#include <benchmark/benchmark.h>

#include <string>

#include "kelvane/json/json_write.hpp"
#include "kelvane/agent/proto.hpp"

namespace {

using kelvane::proto::Call;
constexpr std::size_t frame = 1 << 20;

kelvane::proto::Context context() { return {"why", "model", "app", "/work", "0123456789abcdef0123456789abcdef", 1}; }

std::string written(Call const& call) {
  std::string out;
  kelvane::proto::write_call(call, out);
  return out;
}

std::string long_string_body() {
  std::string text;
  while (text.size() < frame - 4096) text += "line of \"output\"\twith caf\xC3\xA9\n";
  return written(Call{Call::Http{"item", "POST", "https://example.com/", {{"A", "b"}}, text, "", context()}});
}

std::string many_elements_body() {
  Call::Run run{"item", {}, "", 5, context()};
  std::size_t size = 0;
  for (int i = 0; size < frame - 4096; ++i) {
    run.argv.push_back("--arg" + std::to_string(i));
    size += run.argv.back().size() + 3;
  }
  return written(Call{std::move(run)});
}

void parse(benchmark::State& state, std::string const& body) {
  for (auto _ : state) {
    auto call = kelvane::proto::parse_call(body);
    if (!call) state.SkipWithError(call.error().c_str());
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ParseCallLongString(benchmark::State& state) { parse(state, long_string_body()); }
void BM_ParseCallManyElements(benchmark::State& state) { parse(state, many_elements_body()); }

void BM_WriteCallLongString(benchmark::State& state) {
  auto call = kelvane::proto::parse_call(long_string_body());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out;
    kelvane::proto::write_call(*call, out);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_ParseCallLongString);
BENCHMARK(BM_ParseCallManyElements);
BENCHMARK(BM_WriteCallLongString);

}  // namespace
