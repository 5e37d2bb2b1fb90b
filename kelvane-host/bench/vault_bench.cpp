// Vaults of 1,000 and 10,000 sign-ins: opening one once the account unlock key is known, one
// save (which re-seals and rewrites every item), the peak memory of an open followed by a save
// beside the items' own size, and the display sort. Each vault is made once per run in a
// temporary folder, with the data-protection key in a temporary state folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvane/host/vault.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace {

using namespace kelvane;
namespace fs = std::filesystem;

constexpr int64_t NOW = 1'700'000'000;

// One home and state folder for the whole run, so that every vault's Secret Key opens with the
// same data-protection key.
struct BenchHome {
  support::TempDir dir;
  support::ScopedEnv home{"HOME", (dir / "home").string()};
  support::ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
};

BenchHome& bench_home() {
  static BenchHome home;
  return home;
}

struct BenchVault {
  fs::path folder;
  crypto::Key account_unlock_key;

  explicit BenchVault(std::size_t count) {
    auto data = bench_home().dir / ("data-" + std::to_string(count));
    auto created = host::create_vault(data, "bench@example.com", "bench password", NOW);
    if (!created) {
      std::fprintf(stderr, "cannot create the bench vault\n");
      std::exit(1);
    }
    auto& vault = *created->vault;
    folder = vault.folder();
    std::copy_n(vault.account_unlock_key().data(), 32, account_unlock_key.data());
    std::vector<host::SyncedRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto it = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, NOW).value();
      // Titles in no particular order, in mixed case, some beyond ASCII.
      it.title.write("%s Account %zu", i % 3 == 0 ? "\u00C9cole" : (i % 3 == 1 ? "bank" : "Mail"), (i * 7919) % count);
      it.username.write("user%zu@example.com", i);
      it.password.write("Bench-%zu-Pass!x", i - (i % 10 == 9 ? 1 : 0));
      it.website.set("https://sign-in.example");
      records.push_back({0, it, false});
    }
    store::VaultSyncEntry entry;
    entry.vault_id = vault.vault_id();
    if (!vault.apply_sync(std::move(records), entry)) {
      std::fprintf(stderr, "cannot fill the bench vault\n");
      std::exit(1);
    }
  }

  std::unique_ptr<host::Vault> open() const {
    auto vault = host::Vault::open(folder, account_unlock_key.span());
    if (!vault) {
      std::fprintf(stderr, "cannot open the bench vault\n");
      std::exit(1);
    }
    return std::move(*vault);
  }
};

BenchVault& bench_vault(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<BenchVault>> vaults;
  auto& vault = vaults[count];
  if (!vault) vault = std::make_unique<BenchVault>(count);
  return *vault;
}

std::size_t count_of(benchmark::State const& state) { return static_cast<std::size_t>(state.range(0)); }

// What the items themselves take in memory: the yardstick of the peak.
double items_mib(std::size_t count) { return double(count) * sizeof(item::Item) / (1024.0 * 1024.0); }

void BM_OpenWithKnownKey(benchmark::State& state) {
  auto& bench = bench_vault(count_of(state));
  for (auto _ : state) {
    auto vault = bench.open();
    benchmark::DoNotOptimize(vault->len());
  }
  state.counters["items"] = static_cast<double>(count_of(state));
}
BENCHMARK(BM_OpenWithKnownKey)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveOneItem(benchmark::State& state) {
  auto vault = bench_vault(count_of(state)).open();
  auto it = item::new_item(platform::os_random(), vault->vault_id(), item::ItemKind::SignIn, NOW).value();
  it.title.set("Saved in the bench");
  for (auto _ : state) {
    auto saved = vault->save_item(it);
    if (!saved) state.SkipWithError("save failed");
  }
  state.counters["segments"] = static_cast<double>(vault->manifest().segment_count);
}
BENCHMARK(BM_SaveOneItem)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Kernel-reported figures of this process, in KiB: "VmHWM" (the peak resident size) or "VmRSS".
double status_kib(char const* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string const prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size());
  return 0;
}

// The peak resident memory that opening the vault and saving one item add to the process, beside
// what the items themselves take. Freed memory is handed back to the system first, so that what
// earlier runs left resident does not hide the peak; writing 5 to clear_refs starts it afresh.
void BM_PeakMemoryOpenThenSave(benchmark::State& state) {
  auto& bench = bench_vault(count_of(state));
  double added_mib = 0;
  for (auto _ : state) {
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    double const before = status_kib("VmRSS");
    {
      auto vault = bench.open();
      auto it = item::new_item(platform::os_random(), vault->vault_id(), item::ItemKind::SignIn, NOW).value();
      it.title.set("Saved in the bench");
      if (!vault->save_item(it)) state.SkipWithError("save failed");
    }
    added_mib = (status_kib("VmHWM") - before) / 1024.0;
  }
  state.counters["peak_MiB"] = added_mib;
  state.counters["items_MiB"] = items_mib(count_of(state));
  state.counters["peak_per_items"] = added_mib / items_mib(count_of(state));
}
BENCHMARK(BM_PeakMemoryOpenThenSave)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DisplaySort(benchmark::State& state) {
  auto vault = bench_vault(10'000).open();
  std::vector<item::Item> shuffled(vault->items().begin(), vault->items().end());
  std::mt19937 random(1);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<item::Item> items = shuffled;
    std::shuffle(items.begin(), items.end(), random);
    state.ResumeTiming();
    host::sort_for_display(items);
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_DisplaySort)->Unit(benchmark::kMillisecond)->Iterations(5);

// The sort of an already sorted list plus the health check, which compares every sign-in's
// digest with every other's.
void BM_Reindex(benchmark::State& state) {
  auto vault = bench_vault(10'000).open();
  for (auto _ : state) vault->reindex();
}
BENCHMARK(BM_Reindex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
