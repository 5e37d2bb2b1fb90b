// What a press on a control only the owner may answer costs before it is answered, at the largest
// window and zoom: a window filling a 3840 x 2160 screen at 200 %, with an approval card as tall
// as the window (1200 x 2160 pixels). Each check on its own, and all of them as one press makes
// them: the recording shown alive (its registration read back, a probe returned), the covers and
// shapes, the pointer's path, and the card read back from the screen; and all of them again with a
// compositing manager (xcompmgr) painting the screen. A frame is 16.7 ms. And what the watch of
// the screen costs while such a card is shown, there and in a 1440 x 900 window: its looks, in
// processor time per second of this process and of the X server (also with an item page's rows
// watched), what a flood of windows inside the window costs it, and the rows it keeps of each frame
// presented.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <span>
#include <cstdlib>
#include <thread>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/platform/shell/desktop_settings.hpp"
#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/presenter.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/support/bench_display.hpp"

namespace kelvane::platform::shell {
namespace {

constexpr Size SCREEN{3840, 2160};
constexpr PixelRect CARD{(SCREEN.width - 1200) / 2, 0, 1200, SCREEN.height};
constexpr PixelRect APPROVE{CARD.x + 900, SCREEN.height - 120, 260, 72};

struct Desktop {
  std::unique_ptr<Shell> shell;
  std::optional<Window> window;
  std::optional<Surface> surface;
};

// A window of the shell's of this logical size, its surface patterned as a card and presented,
// and shown before it is measured; the Desktop holds what could be made.
void show_window(Shell& shell, Desktop& d, char const* title, Size logical) {
  auto window = create_window(shell, {.title = title, .logical_size = logical, .decorated = false});
  if (!window) return;
  d.window.emplace(std::move(*window));
  auto surface = create_surface(*d.window);
  if (!surface || !resize_surface(*surface, client_size(*d.window))) return;
  d.surface.emplace(std::move(*surface));
  auto pixels = d.surface->pixels();
  Size const size = d.surface->size();
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)] =
          (x / 9 + y / 7) % 4 == 0 ? 0x1E88E5u : 0xF4F4F4u;
  (void)present(*d.surface);
  auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (wait_event(shell, until).kind != EventKind::Deadline) {
  }
}

// The shell, its window and a presented frame, made once for the run.
Desktop* desktop() {
  static Desktop* const made = [] {
    support::ensure_bench_display("3840x2160x24", true);
    ::setenv(SCALE_OVERRIDE_VARIABLE, "2", 1);
    auto* d = new Desktop;
    auto shell = Shell::open();
    if (!shell) return d;
    d->shell = std::move(*shell);
    show_window(*d->shell, *d, "press checks", {SCREEN.width / 2, SCREEN.height / 2});
    return d;
  }();
  return made;
}

bool ready(benchmark::State& state, Desktop const* d) {
  if (d->surface && d->surface->size().width == SCREEN.width && d->surface->size().height == SCREEN.height) return true;
  state.SkipWithError("no 3840 x 2160 window could be shown on the benchmark's X server");
  return false;
}

double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The processor time the benchmark's X server has taken, in ms; none when it is not ours.
std::optional<double> server_cpu_ms() {
  pid_t const pid = support::bench_server_pid();
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string const stat((std::istreambuf_iterator<char>(in)), {});
  auto const end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // State is the first field after the name; utime and stime are the 12th and 13th after it.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One reading of the card at a press, and the processor time it takes this process and the X
// server.
void BM_ReadBackTheCard(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  double const cpu_before = process_cpu_ms();
  std::optional<double> const server_before = server_cpu_ms();
  for (auto _ : state) benchmark::DoNotOptimize((screen_seen(*d->shell, *d->window, *d->surface, CARD) == Seen::AsDrawn));
  double const readings = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_reading"] = benchmark::Counter((process_cpu_ms() - cpu_before) / readings);
  if (auto const after = server_cpu_ms(); after && server_before)
    state.counters["server_cpu_ms_per_reading"] = benchmark::Counter((*after - *server_before) / readings);
  if (!(screen_seen(*d->shell, *d->window, *d->surface, CARD) == Seen::AsDrawn)) state.SkipWithError("the card was not on the screen");
}
BENCHMARK(BM_ReadBackTheCard)->Unit(benchmark::kMillisecond);

// The bound: the whole window, as the card of a window with no room to spare would be.
void BM_ReadBackTheWholeWindow(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  PixelRect const whole{0, 0, SCREEN.width, SCREEN.height};
  for (auto _ : state) benchmark::DoNotOptimize(screen_seen(*d->shell, *d->window, *d->surface, whole));
}
BENCHMARK(BM_ReadBackTheWholeWindow)->Unit(benchmark::kMillisecond);

void BM_RecordingShownAlive(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  for (auto _ : state) benchmark::DoNotOptimize(presses_verifiable(*d->shell));
}
BENCHMARK(BM_RecordingShownAlive)->Unit(benchmark::kMillisecond);

void BM_CoversShapesAndPointer(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cover_changed_now(*d->shell, *d->window));
    benchmark::DoNotOptimize(area_covered(*d->shell, *d->window, APPROVE));
    benchmark::DoNotOptimize(pointer_brought_in_by_person(*d->shell, *d->window, APPROVE));
    benchmark::DoNotOptimize(shaped_by_another(*d->shell, *d->window, CARD));
  }
}
BENCHMARK(BM_CoversShapesAndPointer)->Unit(benchmark::kMillisecond);

void all_checks(Desktop* d) {
  benchmark::DoNotOptimize(presses_verifiable(*d->shell));
  benchmark::DoNotOptimize(cover_changed_now(*d->shell, *d->window));
  benchmark::DoNotOptimize(area_covered(*d->shell, *d->window, APPROVE));
  benchmark::DoNotOptimize(pointer_brought_in_by_person(*d->shell, *d->window, APPROVE));
  benchmark::DoNotOptimize(shaped_by_another(*d->shell, *d->window, CARD));
  benchmark::DoNotOptimize((screen_seen(*d->shell, *d->window, *d->surface, CARD) == Seen::AsDrawn));
}

// Every check a press on Approve makes, in the order the desktop makes them.
void BM_AllPressTimeChecks(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  for (auto _ : state) all_checks(d);
}
BENCHMARK(BM_AllPressTimeChecks)->Unit(benchmark::kMillisecond);

// xcompmgr started on the benchmark's server (ended with the process), once it has taken the
// compositing manager's selection; false when it is not installed or does not.
bool start_compositing_manager() {
  static bool const started = [] {
    if (::access("/usr/bin/xcompmgr", X_OK) != 0) return false;
    pid_t const pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      char const* argv[] = {"xcompmgr", nullptr};
      ::execv("/usr/bin/xcompmgr", const_cast<char**>(argv));
      ::_exit(127);
    }
    if (pid < 0) return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Atom const selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    bool owned = false;
    for (int i = 0; i < 500 && !owned; ++i) {
      owned = XGetSelectionOwner(display, selection) != None;
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
    return owned;
  }();
  return started;
}

// The same under a compositing manager: the screen read back is the one it paints.
void BM_AllPressTimeChecksUnderXcompmgr(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  if (!start_compositing_manager()) {
    state.SkipWithError("xcompmgr is not installed or did not start");
    return;
  }
  (void)present(*d->surface);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // painted by the manager
  if (!(screen_seen(*d->shell, *d->window, *d->surface, CARD) == Seen::AsDrawn)) {
    state.SkipWithError("the card was not on the screen xcompmgr paints");
    return;
  }
  for (auto _ : state) all_checks(d);
}
BENCHMARK(BM_AllPressTimeChecksUnderXcompmgr)->Unit(benchmark::kMillisecond);

// A window of its own for the watch, on top of the benchmark's screen-filling one: 1440 x 900
// (logical 720 x 450 at 200 %), its card as tall as the window.
Desktop* small_desktop() {
  static Desktop* const made = [] {
    Desktop* big = desktop();
    auto* d = new Desktop;
    if (big->shell) show_window(*big->shell, *d, "press checks, 1440 x 900", {720, 450});
    return d;
  }();
  return made;
}

// The watch while a card is shown and nothing else happens: seconds of the event loop while the
// watch looks at the card. The counters are this process's processor time per second of it, the
// X server's, and the two together as a share of one core. Argument 0: a card 1200 x 2160 in a
// window filling a 3840 x 2160 screen at 200 %; 1: a card 600 x 900 in a 1440 x 900 window; 2: an
// item page in the 3840 x 2160 window, whose title and the rows of its four Copy buttons are
// watched (2400 pixels wide, the title 120 and each row 112 tall), measured before the 1440 x 900
// window is made over it.
void BM_WatchWhileACardIsShown(benchmark::State& state) {
  bool const small = state.range(0) == 1;
  Desktop* big = desktop();
  if (!ready(state, big)) return;
  Desktop* d = small ? small_desktop() : big;
  if (!d->surface) {
    state.SkipWithError("no 1440 x 900 window could be shown");
    return;
  }
  std::vector<PixelRect> parts{small ? PixelRect{420, 0, 600, d->surface->size().height} : CARD};
  if (state.range(0) == 2) {
    parts = {PixelRect{1200, 240, 2400, 120}};
    for (int32_t row = 0; row < 4; ++row) parts.push_back(PixelRect{1200, 480 + row * 160, 2400, 112});
  }
  watch_screen(*big->shell, *d->window, *d->surface, parts);
  // The first looks read everything; the watch settles before the measure.
  auto const settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (wait_event(*big->shell, settled).kind != EventKind::Deadline) {
  }
  double cpu = 0;
  double server = 0;
  for (auto _ : state) {
    double const before = process_cpu_ms();
    std::optional<double> const server_before = server_cpu_ms();
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (wait_event(*big->shell, until).kind != EventKind::Deadline) {
    }
    cpu += process_cpu_ms() - before;
    if (auto const after = server_cpu_ms(); after && server_before) server += *after - *server_before;
  }
  double const seconds = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_s"] = benchmark::Counter(cpu / seconds);
  state.counters["server_cpu_ms_per_s"] = benchmark::Counter(server / seconds);
  state.counters["together_pct_of_a_core"] = benchmark::Counter((cpu + server) / seconds / 10.0);
  if (screen_history(*big->shell, *d->window).now != Seen::AsDrawn) state.SkipWithError("the watch did not see the card");
  watch_screen(*big->shell, *d->window, *d->surface, {});
}
BENCHMARK(BM_WatchWhileACardIsShown)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(15);

// A flood of windows another client makes inside the window while the card is watched, far from
// the card (in the window's top left corner): each made, then each destroyed (mapped, each would
// cost the X server a walk over all its siblings, and the server's time would be measured). The
// counter is this process's processor time from the first request until the watch has taken every
// event the flood brought, its looks meanwhile included: it is back at rest once a tenth of a
// second passes in which it takes less than a quarter of one core.
void BM_WatchWhileWindowsFloodTheWindow(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  Display* flooder = XOpenDisplay(nullptr);
  if (flooder == nullptr) {
    state.SkipWithError("no second connection to the benchmark's X server");
    return;
  }
  watch_screen(*d->shell, *d->window, *d->surface, std::span(&CARD, 1));
  auto const run_loop_for = [&](std::chrono::milliseconds span) {
    auto const until = std::chrono::steady_clock::now() + span;
    while (wait_event(*d->shell, until).kind != EventKind::Deadline) {
    }
  };
  run_loop_for(std::chrono::milliseconds(500));
  auto const ours = static_cast<::Window>(d->window->native_id());
  std::vector<::Window> made(static_cast<std::size_t>(state.range(0)));
  double cpu = 0;
  for (auto _ : state) {
    double const before = process_cpu_ms();
    for (::Window& w : made) w = XCreateSimpleWindow(flooder, ours, 0, 0, 1, 1, 0, 0, 0);
    for (::Window w : made) XDestroyWindow(flooder, w);
    XSync(flooder, False);
    for (;;) {
      double const slice = process_cpu_ms();
      run_loop_for(std::chrono::milliseconds(100));
      if (process_cpu_ms() - slice < 25.0) break;
    }
    cpu += process_cpu_ms() - before;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
  if (screen_history(*d->shell, *d->window).now != Seen::AsDrawn) state.SkipWithError("the watch did not see the card");
  watch_screen(*d->shell, *d->window, *d->surface, {});
  XCloseDisplay(flooder);
}
BENCHMARK(BM_WatchWhileWindowsFloodTheWindow)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What each frame presented adds while the card is watched: the hashes of its rows.
void BM_WatchAFramePresented(benchmark::State& state) {
  Desktop* d = desktop();
  if (!ready(state, d)) return;
  for (auto _ : state) watch_screen(*d->shell, *d->window, *d->surface, std::span(&CARD, 1));
  watch_screen(*d->shell, *d->window, *d->surface, {});
}
BENCHMARK(BM_WatchAFramePresented)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane::platform::shell
