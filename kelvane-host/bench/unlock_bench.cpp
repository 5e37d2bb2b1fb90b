// The password hash as unlocking runs it (a new account's 64 MiB, 3 passes, 1 lane, work memory
// allocated for the call) beside libsodium's crypto_pwhash on the same input. Both allocate and
// free their memory inside the timed loop, and libsodium is initialised first so that it runs
// the code it picks for this processor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include "kelvane/host/unlock.hpp"

namespace {

using namespace kelvane;

constexpr char PASSWORD[] = "correct horse battery staple";
constexpr uint8_t SALT[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_Argon2idAsUnlockRunsIt(benchmark::State& state) {
  for (auto _ : state) {
    auto key = host::derive_password_key(PASSWORD, SALT, host::CREATION_KDF);
    if (!key) {
      state.SkipWithError("derive_password_key failed");
      break;
    }
    benchmark::DoNotOptimize(key->bytes);
  }
}
BENCHMARK(BM_Argon2idAsUnlockRunsIt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibsodiumPwhash(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  uint8_t out[32];
  for (auto _ : state) {
    if (crypto_pwhash(out, sizeof out, PASSWORD, sizeof PASSWORD - 1, SALT, host::CREATION_KDF.passes,
                      std::size_t(host::CREATION_KDF.memory_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
      state.SkipWithError("crypto_pwhash failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LibsodiumPwhash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
