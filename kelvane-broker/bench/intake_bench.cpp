// The pipe intake of one signed call, as a connection thread does it: read the envelope, verify
// the signature and read the call, check the clock and the replay table, post the request, and
// write the reply the UI thread sent. The UI thread is stood in for by a notifier that answers
// at once, so the figure is the broker's own cost per call. The replay table holds as many
// recent calls as the argument says: every call prunes it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_broker.hpp"
#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/support/clock.hpp"

namespace {

using namespace kelvane;

constexpr int64_t NOW = 1'700'000'000;

std::vector<std::string> signed_calls(std::size_t count) {
  std::array<uint8_t, 32> seed;
  seed.fill(9);
  sign::SigningKey const key = *sign::signing_key_from_seed(seed);
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < count; ++i) {
    proto::Call call;
    call.kind = proto::Call::Find{"deploy", {"to find the deploy key", "model", "app", "/work",
                                             "bench-nonce-" + std::to_string(1'000'000 + i), NOW}};
    messages.push_back(bench::envelope_of(key, call));
  }
  return messages;
}

void BM_IntakeOneSignedCall(benchmark::State& state) {
  std::size_t const table = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> const messages = signed_calls(table);
  support::FakeClock clock(NOW * 1000);
  std::atomic<bool> locked{false};
  broker::Notifier const answer_at_once{
      [](void*, broker::BrokerRequest&& request) { broker::answer(request, broker::success("1 item(s).")); }, nullptr};
  broker::IntakeOptions options;
  options.clock = clock.clock();
  options.locked = &locked;

  auto handler = broker::make_message_handler(answer_at_once, options);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == messages.size()) {
      // A fresh table takes the same calls again; it is made once every `table` calls.
      handler = broker::make_message_handler(answer_at_once, options);
      next = 0;
    }
    std::string reply = broker::handle_message(*handler, messages[next++], 1);
    if (reply.size() < 10 || reply[6] != 't') state.SkipWithError(reply.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

// The envelope check alone (signature and call reader), to tell the intake's own share apart.
void BM_EnvelopeCheckAlone(benchmark::State& state) {
  std::vector<std::string> const messages = signed_calls(1);
  auto envelope = broker::read_envelope(messages[0]);
  for (auto _ : state) {
    auto call = sign::verify_call(*envelope);
    benchmark::DoNotOptimize(call);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EnvelopeCheckAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntakeOneSignedCall)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
