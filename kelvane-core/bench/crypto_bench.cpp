// What opening a vault costs per item: sealing and opening 1 KiB item records under an item
// key. The password hash is measured as unlocking runs it, in the host's unlock benchmark.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/support/random.hpp"

namespace {

using namespace kelvane;

// An item record's binding: item label, vault id, item id, revision (u64), kind (u16).
struct ItemRecord {
  support::DeterministicRandom random{1};
  crypto::Key item_key;
  std::array<uint8_t, 16> vault_id{}, item_id{};
  std::array<uint8_t, 8> revision{7};
  std::array<uint8_t, 2> kind{1};
  std::array<std::span<uint8_t const>, 5> ad{labels::ITEM, vault_id, item_id, revision, kind};
  std::vector<uint8_t> plaintext = std::vector<uint8_t>(1024, 0x5A);
  std::vector<uint8_t> sealed = std::vector<uint8_t>(1024 + crypto::SEAL_OVERHEAD);
  std::vector<uint8_t> opened = std::vector<uint8_t>(1024);
  ItemRecord() {
    std::memset(item_key.data(), 0x42, 32);
    vault_id.fill(0xA1);
    item_id.fill(0xB2);
  }
};

void BM_ItemRecordSeal1KiB(benchmark::State& state) {
  ItemRecord r;
  for (auto _ : state) {
    auto n = crypto::aead_seal(r.random.source(), r.item_key.span(), r.ad, r.plaintext, r.sealed);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemRecordSeal1KiB);

void BM_ItemRecordOpen1KiB(benchmark::State& state) {
  ItemRecord r;
  if (!crypto::aead_seal(r.random.source(), r.item_key.span(), r.ad, r.plaintext, r.sealed))
    state.SkipWithError("seal failed");
  for (auto _ : state) {
    auto n = crypto::aead_open(r.item_key.span(), r.ad, r.sealed, r.opened);
    if (!n) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(r.opened.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemRecordOpen1KiB);

// What opening the vault does per item: the item-key box under the vault key, then the record.
void BM_ItemKeyBoxAndRecordOpen1KiB(benchmark::State& state) {
  ItemRecord r;
  crypto::Key vault_key;
  std::memset(vault_key.data(), 0x17, 32);
  auto box = crypto::seal_item_key(r.random.source(), vault_key.span(), r.item_key.span(), r.vault_id,
                                   r.item_id, 1);
  if (!box || !crypto::aead_seal(r.random.source(), r.item_key.span(), r.ad, r.plaintext, r.sealed))
    state.SkipWithError("seal failed");
  for (auto _ : state) {
    auto item_key = crypto::open_item_key(vault_key.span(), *box, r.vault_id, r.item_id, 1);
    if (!item_key) {
      state.SkipWithError("item key did not open");
      break;
    }
    auto n = crypto::aead_open(item_key->span(), r.ad, r.sealed, r.opened);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemKeyBoxAndRecordOpen1KiB);

}  // namespace
