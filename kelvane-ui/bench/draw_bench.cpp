// A frame of the main window with the approval prompt open, as the desktop program draws it:
// at 1120 x 740 logical units at 100 % (scale 4) and at 200 % (scale 8, 2240 x 1480 pixels).
// And the All items page over large vaults with a search typed and an item selected: the frame
// walks the vault a few times (counts, matches, rows) but draws only the visible rows, so its
// time grows with the walk alone.
#include <benchmark/benchmark.h>

#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace {

using namespace kelvane::view::testing;

void DrawMainWindowWithApproval(benchmark::State& state) {
  auto const scale = static_cast<int32_t>(state.range(0));
  FakeItems const items = FakeItems::sample();
  kelvane::host::ItemSource const source = items.source();
  Window window(1120, 740, scale);
  auto ui = main_window_state();
  find_state("approval")->setup(*ui, items);
  ui->pointer_x = 600;  // over a chip, so its hover veil is drawn too
  ui->pointer_y = 450;
  for (auto _ : state) {
    ui->draw(source, window.canvas);
    benchmark::DoNotOptimize(window.pixels.data());
  }
  state.counters["regions"] = static_cast<double>(ui->hit_count);
}
BENCHMARK(DrawMainWindowWithApproval)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

FakeItems large_vault(std::size_t n) {
  FakeItems v = FakeItems::sample();
  v.list.reserve(n);
  for (std::size_t i = v.list.size(); i < n; ++i) {
    kelvane::item::Item item = v.list[i % SAMPLE_COUNT];
    item.item_id[0] = static_cast<uint8_t>(i);
    item.item_id[1] = static_cast<uint8_t>(i >> 8);
    item.item_id[2] = static_cast<uint8_t>(i >> 16);
    item.item_id[15] = 0xEE;
    v.list.push_back(item);
  }
  v.flags.resize(n);
  return v;
}

void DrawAllItemsWithSearch(benchmark::State& state) {
  FakeItems const items = large_vault(static_cast<std::size_t>(state.range(0)));
  kelvane::host::ItemSource const source = items.source();
  Window window(1120, 740, 4);
  auto ui = main_window_state();
  ui->search.set("mail");
  ui->selected_present = true;
  ui->selected_id = items.list.back().item_id;
  for (auto _ : state) {
    ui->draw(source, window.canvas);
    benchmark::DoNotOptimize(window.pixels.data());
  }
  state.counters["regions"] = static_cast<double>(ui->hit_count);
}
BENCHMARK(DrawAllItemsWithSearch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
