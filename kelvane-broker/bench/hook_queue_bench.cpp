// Hook reports over a vault of 10,000 items, each with a password and every fifth with a
// concealed extra field as well: 1,000 reports logged one after another, as the UI thread logs
// those that come over the socket while the vault is open, and a drain of 1,000 queued reports,
// as the unlock runs it before the first main frame. Each report is redacted with every secret
// value of the vault, its line appended to the audit log and passed to the reporter. And how
// long the UI thread's drain takes while another program holds the queue's lock: about a frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_broker.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/lock_holder.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace {

using namespace kelvane;

constexpr int64_t NOW = 1'700'000'000;
constexpr std::size_t VAULT_ITEMS = 10'000;
constexpr std::size_t REPORTS = 1'000;

std::vector<item::Item> vault_items(std::size_t count) {
  std::vector<item::Item> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    item::Item& item = items[i];
    for (std::size_t b = 0; b < 8; ++b) item.item_id[b] = static_cast<uint8_t>(i >> (8 * b));
    item.kind = i % 5 ? item::ItemKind::SignIn : item::ItemKind::ApiKey;
    item.title.set("Service " + std::to_string(i));
    item.password.set("Pw-" + std::to_string(i * 7919) + "-Zq8x!");
    if (i % 5 == 0) {
      item.extra_count = 1;
      item.extra_fields[0].label.set("token");
      item.extra_fields[0].value.set("tok_" + std::to_string(i * 104729) + "_live");
      item.extra_fields[0].concealed = true;
    }
  }
  return items;
}

struct Fixture {
  support::TempDir dir;
  support::FakeClock clock{NOW * 1000};
  support::DeterministicRandom random;
  std::vector<item::Item> items = vault_items(VAULT_ITEMS);
  broker::Broker b;
  sign::SigningKey client_key;
  std::string client;

  Fixture() {
    std::array<uint8_t, 32> seed;
    seed.fill(5);
    client_key = *sign::signing_key_from_seed(seed);
    client = sign::public_key_hex(client_key);
    b.data_dir = dir.path;
    b.clients.push_back(broker::Client{"Bench", "m", client, 0});
  }
  broker::Env env() { return bench::broker_env(clock, random); }
};

void BM_LogThousandReportsWithTenThousandItems(benchmark::State& state) {
  Fixture fixture;
  broker::Env const env = fixture.env();
  broker::OpenVault const vault{fixture.items, {}, 1};  // unchanged between reports, as an open vault's edition
  for (auto _ : state) {
    for (std::size_t i = 0; i < REPORTS; ++i) broker::log_report(fixture.b, "Bench", bench::reported_tool_use(i), &vault, env);
    state.PauseTiming();
    (void)platform::remove_file(fixture.dir / "AGENT-AUDIT.LOG");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * REPORTS);
}

void BM_DrainThousandQueuedReportsWithTenThousandItems(benchmark::State& state) {
  Fixture fixture;
  broker::Env const env = fixture.env();
  broker::OpenVault const vault{fixture.items, {}, 1};
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string const text = bench::queued_reports(fixture.client_key, REPORTS, REPORTS * round++, NOW);
    (void)platform::append_file(fixture.dir / broker::HOOK_QUEUE_FILE,
                                std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size()));
    (void)platform::remove_file(fixture.dir / "AGENT-AUDIT.LOG");
    state.ResumeTiming();
    broker::drain_hook_queue(fixture.b, vault, env);
  }
  state.SetItemsProcessed(state.iterations() * REPORTS);
}

// A drain on the UI thread (as the unlock, a report or the desktop's tick runs it) while another
// program holds the lock of the left-over drain and keeps it: it waits about a frame, then
// leaves the queue for later.
void BM_DrainWhileAnotherProgramHoldsTheQueue(benchmark::State& state) {
  Fixture fixture;
  broker::Env const env = fixture.env();
  broker::OpenVault const vault{fixture.items, {}, 1};
  std::string const text = bench::queued_reports(fixture.client_key, 1, 0, NOW);
  (void)platform::append_file(fixture.dir / broker::HOOK_DRAINING_FILE,
                              std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size()));
  support::LockHolder holder(fixture.dir / broker::HOOK_DRAINING_FILE, std::chrono::seconds(600));
  if (!holder.holding()) {
    state.SkipWithError("the lock could not be held");
    return;
  }
  for (auto _ : state) broker::drain_hook_queue(fixture.b, vault, env);
  if (!broker::hook_queue_left(fixture.b)) state.SkipWithError("the drain did not leave the queue");
}

BENCHMARK(BM_LogThousandReportsWithTenThousandItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrainThousandQueuedReportsWithTenThousandItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrainWhileAnotherProgramHoldsTheQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
