// The health check compares every sign-in's digest with every other's, so its cost grows with
// the square of the number of sign-ins; these runs show what that means for a large vault.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "kelvane/core/health.hpp"

namespace {

using namespace kelvane;

// Sign-ins whose every tenth password repeats its predecessor's, so some reuse is found.
std::vector<item::Item> sign_ins(std::size_t count) {
  std::vector<item::Item> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    items[i].kind = item::ItemKind::SignIn;
    items[i].password.write("Bench-%zu-Pass!x", i - (i % 10 == 9 ? 1 : 0));
    items[i].website.set("https://sign-in.example");
    items[i].expires.set("12/31/2030");
  }
  return items;
}

void BM_HealthReport(benchmark::State& state) {
  auto const count = static_cast<std::size_t>(state.range(0));
  std::vector<item::Item> const items = sign_ins(count);
  std::array<uint8_t, 32> key{};
  key.fill(0x5A);
  std::vector<health::Digest> scratch(count);
  std::vector<health::HealthFlags> flags(count);

  for (auto _ : state) {
    health::HealthReport summary = health::report(items, key, scratch, flags, 1'800'000'000);
    benchmark::DoNotOptimize(summary);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HealthReport)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);

// The check again after one item of 10,000 changed in place, as a sync that changes one item
// leaves the open vault: beside BM_HealthReport/10000, which a whole check costs.
void BM_HealthRecheckOneChanged(benchmark::State& state) {
  std::size_t const count = 10'000;
  std::vector<item::Item> items = sign_ins(count);
  std::array<uint8_t, 32> key{};
  key.fill(0x5A);
  health::KeptDigests kept;
  std::vector<health::HealthFlags> flags(count);
  (void)health::report(items, key, kept, flags, 1'800'000'000);
  std::size_t const changed[] = {count / 2};
  int round = 0;
  for (auto _ : state) {
    items[changed[0]].password.write("Changed-%d-Pass!x", ++round);
    health::HealthReport summary = health::recheck(items, key, kept, flags, changed, 1'800'000'000);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_HealthRecheckOneChanged)->Unit(benchmark::kMillisecond);

// The pairwise comparison alone, on each unit this processor has: 10,000 digests, every tenth
// equal to its predecessor.
void BM_MarkReused(benchmark::State& state) {
  auto const unit = static_cast<health::CompareUnit>(state.range(0));
  if (!health::compare_unit_available(unit)) {
    state.SkipWithError("this processor lacks the unit");
    return;
  }
  std::vector<health::Digest> digests(10'000);
  for (std::size_t i = 0; i < digests.size(); ++i) {
    std::size_t const from = i - (i % 10 == 9 ? 1 : 0);
    for (std::size_t b = 0; b < 32; ++b) digests[i][b] = static_cast<uint8_t>((from * 2654435761u) >> (b % 24));
  }
  std::vector<uint8_t> reused(digests.size());
  for (auto _ : state) {
    health::mark_reused(digests, reused, unit);
    benchmark::DoNotOptimize(reused.data());
  }
  state.SetLabel(unit == health::CompareUnit::Portable ? "portable" : unit == health::CompareUnit::Avx2 ? "avx2" : "avx512");
}
BENCHMARK(BM_MarkReused)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
