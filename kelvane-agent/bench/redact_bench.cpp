// Redaction of a full captured stream (204,800 bytes, the runner's limit) with the secret values
// of one item, and of a typical command line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvane/agent/redact.hpp"

namespace {

std::string captured_output(std::string_view secret) {
  std::string text;
  while (text.size() < 204800) {
    text += "2024-05-01T10:00:00Z GET /api/v1/items?page=3 200 1532 bytes in 12 ms\n";
    if (text.size() % 7 == 0) text += std::string(secret) + "\n";
  }
  text.resize(204800);
  return text;
}

std::vector<std::string> const secrets = {"hunter2-correct-horse", "AKIAIOSFODNN7EXAMPLE",
                                          "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};

void BM_HideValuesInCapturedOutput(benchmark::State& state) {
  std::string text = captured_output(secrets[0]);
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::redact::hide_values(text, secrets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HideValuesInCapturedOutput);

void BM_RedactTextOfCapturedOutput(benchmark::State& state) {
  std::string text = captured_output(secrets[0]);
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::redact::redact_text(text, secrets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactTextOfCapturedOutput);

void BM_RedactCommandLine(benchmark::State& state) {
  std::string const command =
      "curl -sS -H 'Authorization: Bearer ghp_0123456789abcdefghij' https://user:pw@example.com/x "
      "--token=abc123 -d '{\"password\": \"hunter2-correct-horse\"}'";
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::redact::redact_text(command, secrets));
}
BENCHMARK(BM_RedactCommandLine);

// A frame's worth of one pattern written back to back, each value running to the end of the
// text: the time must grow with the length, not with its square.
void BM_RedactRepeatedPattern(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "--token=";
  for (auto _ : state) benchmark::DoNotOptimize(kelvane::redact::redact_text(text, {}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactRepeatedPattern)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
