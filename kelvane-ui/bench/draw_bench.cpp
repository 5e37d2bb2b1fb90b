// A frame of the main window with the approval prompt open, as the desktop program draws it:
// at 1120 x 740 logical units at 100 % (scale 4) and at 200 % (scale 8, 2240 x 1480 pixels).
// And the All items page over large vaults with a search typed and an item selected: the frame
// walks the vault a few times (counts, matches, rows) but draws only the visible rows, so its
// time grows with the walk alone.
#include <benchmark/benchmark.h>

#include <memory>

#include "kelvane/ui/view/frame.hpp"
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

void DrawAllItemsWithSearch(benchmark::State& state) {
  FakeItems const items = FakeItems::sample_repeated(static_cast<std::size_t>(state.range(0)));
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

// The open vault's search column, made once for the benchmark's vault as the vault makes it with
// each edition.
kelvane::host::SearchColumn const& made_search_column(FakeItems const& items) {
  static kelvane::host::SearchColumn column;
  column.rebuild(items.list, items.flags);
  return column;
}

// The frame after each letter typed into the search, over 10,000 items at 200 %: the search
// text differs from the last frame's every time, so nothing found in the vault can be kept. The
// source is as the open vault's: with an edition and a search column.
void DrawWhileTypingInSearch(benchmark::State& state) {
  FakeItems const items = FakeItems::sample_repeated(10'000);
  static kelvane::host::SearchColumn const* column = nullptr;
  column = &made_search_column(items);
  kelvane::host::ItemSource source = items.source();
  source.edition = [](void const*) { return uint64_t{1}; };
  source.search_column = [](void const*) { return column; };
  Window window(1120, 740, static_cast<int32_t>(state.range(0)));
  auto ui = main_window_state();
  ui->selected_present = true;
  ui->selected_id = items.list.back().item_id;
  bool longer = false;
  for (auto _ : state) {
    ui->search.set(longer ? "mail" : "mai");
    longer = !longer;
    ui->draw(source, window.canvas);
    benchmark::DoNotOptimize(window.pixels.data());
  }
}
BENCHMARK(DrawWhileTypingInSearch)->Arg(8)->Unit(benchmark::kMicrosecond);

// The main window over 10,000 items at 100 %, an item selected, drawn from an open vault's source
// (one with an edition) that does not change between frames.
struct IdleMainWindow {
  FakeItems const items = FakeItems::sample_repeated(10'000);
  kelvane::host::ItemSource source = items.source();
  Window window{1120, 740, 4};
  std::unique_ptr<kelvane::ui::Ui> ui = main_window_state();

  IdleMainWindow() {
    source.edition = [](void const*) { return uint64_t{1}; };
    ui->selected_present = true;
    ui->selected_id = items.list[3].item_id;
  }
};

// An idle repaint of the main window, as every tick draws it: nothing has changed since the last
// frame.
void DrawIdleMainWindow(benchmark::State& state) {
  IdleMainWindow idle;
  for (auto _ : state) {
    idle.ui->draw(idle.source, idle.window.canvas);
    benchmark::DoNotOptimize(idle.window.pixels.data());
  }
}
BENCHMARK(DrawIdleMainWindow)->Unit(benchmark::kMicrosecond);

// The same idle repaint as the program makes it: the frame is found unchanged by a pass that
// measures without painting, and the kept pixels are shown again.
void FindIdleMainWindowUnchanged(benchmark::State& state) {
  IdleMainWindow idle;
  idle.ui->draw(idle.source, idle.window.canvas);
  kelvane::view::KeptFrame kept;
  kelvane::view::draw(*idle.ui, idle.source, idle.window.canvas, kept);
  for (auto _ : state) {
    if (!kelvane::view::frame_unchanged(*idle.ui, idle.source, idle.window.canvas, kept)) {
      state.SkipWithError("the idle frame was taken as changed");
      break;
    }
  }
}
BENCHMARK(FindIdleMainWindowUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
