// What the screen watch's bookkeeping of the windows inside a watched one costs while another
// client floods it with windows: each made inside ours far from the card (its CreateNotify and
// MapNotify), then every one of them destroyed (its DestroyNotify), taken as the watch thread takes
// its batches of structure events. No X server: the events are the server's, as Xlib hands them
// over. A window's share of the cost must stay the same however many windows there are, so that
// 100,000 cost about five times what 20,000 do; 200,000 lie beyond the number the watch keeps.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include "../src/screen_watch/inside_windows.hpp"

namespace kelvane::platform::shell {
namespace {

constexpr unsigned long WATCHED = 0x02000005;
// A client's windows take ids from its own range, one after another, as Xlib hands them out.
constexpr unsigned long FLOODER_BASE = 0x03200000;

void BM_WindowFloodInsideAWatchedWindow(benchmark::State& state) {
  auto const windows = static_cast<unsigned long>(state.range(0));
  for (auto _ : state) {
    InsideWindows inside;
    InsideNews news{WATCHED, {}, false};
    for (unsigned long i = 0; i < windows; ++i) {
      XEvent made{};
      made.xcreatewindow.type = CreateNotify;
      made.xcreatewindow.parent = WATCHED;
      made.xcreatewindow.window = FLOODER_BASE + i;
      made.xcreatewindow.x = static_cast<int>(i % 64);  // a corner of the window, far from the card
      made.xcreatewindow.y = static_cast<int>(i % 32);
      made.xcreatewindow.width = 1;
      made.xcreatewindow.height = 1;
      take_inside_event(inside, made, news);
      XEvent shown{};
      shown.xmap.type = MapNotify;
      shown.xmap.event = WATCHED;
      shown.xmap.window = FLOODER_BASE + i;
      take_inside_event(inside, shown, news);
    }
    for (unsigned long i = 0; i < windows; ++i) {
      XEvent gone{};
      gone.xdestroywindow.type = DestroyNotify;
      gone.xdestroywindow.event = WATCHED;
      gone.xdestroywindow.window = FLOODER_BASE + i;
      take_inside_event(inside, gone, news);
    }
    benchmark::DoNotOptimize(news.boxes.data());
    benchmark::DoNotOptimize(news.unknown);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WindowFloodInsideAWatchedWindow)->Arg(20'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane::platform::shell
