// A frame of the main window with the approval prompt open, as the desktop program draws it:
// at 1120 x 740 logical units at 100 % (scale 4) and at 200 % (scale 8, 2240 x 1480 pixels).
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

}  // namespace
