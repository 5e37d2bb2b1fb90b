// A find call over a vault of 10,000 items, as the UI thread answers it: every item's title and
// website are lower-cased and searched, the matching entries built, the audit line appended
// and the reply sent. One query matches a single item, one matches every item, and the empty
// query lists them all.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_broker.hpp"
#include "kelvane/broker/dispatch.hpp"
#include "kelvane/broker/listing.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/ui/ui.hpp"

namespace {

using namespace kelvane;

constexpr int64_t NOW = 1'700'000'000;

std::vector<item::Item> vault_items(std::size_t count) {
  std::vector<item::Item> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    item::Item& item = items[i];
    for (std::size_t b = 0; b < 8; ++b) item.item_id[b] = static_cast<uint8_t>(i >> (8 * b));
    item.kind = i % 2 ? item::ItemKind::SignIn : item::ItemKind::ApiKey;
    // Half the titles are ASCII, half need the Unicode tables.
    item.title.set("Service " + std::to_string(i) + (i % 2 ? " Production" : " Production Ärger"));
    item.website.set("https://service" + std::to_string(i) + ".example.com/login");
    item.agent_policy.allow = true;
    item.agent_policy.hosts.set("api.service" + std::to_string(i) + ".example.com");
  }
  return items;
}

struct Fixture {
  support::TempDir dir;
  support::FakeClock clock{NOW * 1000};
  support::DeterministicRandom random;
  std::vector<item::Item> items = vault_items(10'000);
  broker::Broker b;
  std::unique_ptr<ui::Ui> ui = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, NOW * 1000);
  sign::SigningKey client_key = *sign::new_signing_key();
  std::string client = sign::public_key_hex(client_key);

  Fixture() {
    b.data_dir = dir.path;
    b.clients.push_back(broker::Client{"Bench", "m", client, 0});
  }
  broker::Env env() { return bench::broker_env(clock, random); }
};

void BM_FindOverTenThousandItems(benchmark::State& state, std::string query) {
  Fixture fixture;
  broker::Env const env = fixture.env();
  broker::OpenVault const vault{fixture.items, {}, 1};  // unchanged between calls, as an open vault's edition
  std::size_t results = 0;
  for (auto _ : state) {
    auto channel = broker::make_reply_channel();
    proto::Call call;
    call.kind = proto::Call::Find{query, {"to find the deploy key", "", "", "", "nonce", NOW}};
    auto job = broker::handle_call(fixture.b, broker::BrokerRequest{std::move(channel.sender), fixture.client, std::move(call), 1},
                                   &vault, *fixture.ui, env);
    benchmark::DoNotOptimize(job);
    auto reply = channel.receiver.receive(std::chrono::milliseconds(0));
    results = reply ? std::get<json::Array>(reply->data.data).size() : 0;
  }
  state.counters["results"] = static_cast<double>(results);
}

BENCHMARK_CAPTURE(BM_FindOverTenThousandItems, one_match, std::string("service 4242 "))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindOverTenThousandItems, every_item, std::string("production"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindOverTenThousandItems, empty_query, std::string(""))->Unit(benchmark::kMillisecond);

}  // namespace
