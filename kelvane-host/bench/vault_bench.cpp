// A vault of 10,000 sign-ins: opening it once the account unlock key is known, one save (which
// re-seals and rewrites every item), and the display sort. The vault is made once per run in
// a temporary folder, with the data-protection key in a temporary state folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvane/host/vault.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace {

using namespace kelvane;
namespace fs = std::filesystem;

constexpr std::size_t ITEMS = 10'000;

struct BenchVault {
  support::TempDir dir;
  support::ScopedEnv home{"HOME", (dir / "home").string()};
  support::ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
  fs::path folder;
  crypto::Key account_unlock_key;

  BenchVault() {
    auto created = host::create_vault(dir / "data", "bench@example.com", "bench password", 1'700'000'000);
    if (!created) {
      std::fprintf(stderr, "cannot create the bench vault\n");
      std::exit(1);
    }
    auto& vault = *created->vault;
    folder = vault.folder();
    std::copy_n(vault.account_unlock_key().data(), 32, account_unlock_key.data());
    std::vector<host::SyncedRecord> records;
    records.reserve(ITEMS);
    for (std::size_t i = 0; i < ITEMS; ++i) {
      auto it = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000).value();
      // Titles in no particular order, in mixed case, some beyond ASCII.
      it.title.write("%s Account %zu", i % 3 == 0 ? "\u00C9cole" : (i % 3 == 1 ? "bank" : "Mail"), (i * 7919) % ITEMS);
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

BenchVault& bench_vault() {
  static BenchVault vault;
  return vault;
}

void BM_OpenWithKnownKey(benchmark::State& state) {
  auto& bench = bench_vault();
  for (auto _ : state) {
    auto vault = bench.open();
    benchmark::DoNotOptimize(vault->len());
  }
  state.counters["items"] = static_cast<double>(ITEMS);
}
BENCHMARK(BM_OpenWithKnownKey)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveOneItem(benchmark::State& state) {
  auto vault = bench_vault().open();
  auto it = item::new_item(platform::os_random(), vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000).value();
  it.title.set("Saved in the bench");
  for (auto _ : state) {
    auto saved = vault->save_item(it);
    if (!saved) state.SkipWithError("save failed");
  }
  state.counters["segments"] = static_cast<double>(vault->manifest().segment_count);
}
BENCHMARK(BM_SaveOneItem)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DisplaySort(benchmark::State& state) {
  auto vault = bench_vault().open();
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
  auto vault = bench_vault().open();
  for (auto _ : state) vault->reindex();
}
BENCHMARK(BM_Reindex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
