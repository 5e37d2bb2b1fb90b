// Sync runs against the loopback test server with 10,000 items: the first device's first sync
// (pushing them all), a second device's first sync (pulling them all, 20 pages), and a sync
// with nothing to do. Each first sync can happen only once, so those run one iteration.
#include <benchmark/benchmark.h>

#include <memory>

#include "kelvane/core/item.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/peers/sync_server.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/sync/account.hpp"

namespace {

using namespace kelvane;

constexpr int ITEMS = 10'000;
constexpr char const* PASSWORD = "correct horse battery staple";

// The clients and the server share a fake clock that moves a minute on before every run: a
// client signs the same request at most twenty times within a few seconds (after that the
// signature would repeat), and a benchmark repeats the same run far more often than that.
support::FakeClock& bench_clock() {
  static support::FakeClock clock;
  return clock;
}

peers::ServerOptions server_options() {
  peers::ServerOptions options;
  options.now = [] { return platform::unix_seconds(bench_clock().clock()); };
  return options;
}

sync::Services services() { return sync::Services{bench_clock().clock(), platform::os_random()}; }

struct World {
  support::TempDir root;
  support::ScopedEnv state_home{"XDG_STATE_HOME", (root / "state").string()};
  peers::SyncServer server{server_options()};
  std::unique_ptr<host::Vault> a, b;
  bool ready = false;

  wire::ServerConfig config() const { return {server.url(), {}}; }

  World() {
    auto created = host::create_vault(root / "a", "bench@example.org", PASSWORD, 1'700'000'000);
    if (!created || !account::turn_on_sync(*created->vault, config(), PASSWORD, std::nullopt, 1, services())) return;
    a = std::move(created->vault);
    auto signed_in = account::sign_in(root / "b", config(), "bench@example.org", PASSWORD,
                                      created->secret_key_text.as_str(), std::nullopt, 1, services());
    if (!signed_in) return;
    b = std::move(*signed_in);
    // The items go in with one write: saving them one by one would rewrite the vault each time.
    auto records = a->sync_snapshot();
    for (int i = 0; i < ITEMS; ++i) {
      auto made = item::new_item(platform::os_random(), a->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      if (!made) return;
      made->title.set("item " + std::to_string(i));
      made->username.set("someone@example.org");
      made->password.set("a password of some length " + std::to_string(i));
      made->website.set("https://example.org/login");
      made->revision = 1;
      records.push_back(host::SyncedRecord{0, std::move(*made), false});
    }
    auto entry = a->sync_entry().value_or(store::VaultSyncEntry{{}, a->vault_id(), 0, 0});
    ready = a->apply_sync(std::move(records), entry).has_value();
  }
};

World& world() {
  static World w;
  return w;
}

void run(benchmark::State& state, host::Vault& vault, uint64_t expected_pulled, uint64_t expected_pushed) {
  auto& w = world();
  if (!w.ready) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    state.PauseTiming();
    bench_clock().advance_seconds(60);
    state.ResumeTiming();
    auto report = account::sync_now(vault, w.config(), services());
    if (!report || report->pulled != expected_pulled || report->pushed != expected_pushed)
      return state.SkipWithError("the sync did not do what it should");
  }
}

void BM_FirstSyncPushes10000(benchmark::State& state) { run(state, *world().a, 0, ITEMS); }
void BM_FirstSyncPulls10000(benchmark::State& state) { run(state, *world().b, ITEMS, 0); }
void BM_SyncWithNothingToDo(benchmark::State& state) { run(state, *world().b, 0, 0); }

BENCHMARK(BM_FirstSyncPushes10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncPulls10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncWithNothingToDo)->Unit(benchmark::kMillisecond);

}  // namespace
