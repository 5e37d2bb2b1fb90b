// The desktop program's start-up, to its first presented frame, and a frame of the main window
// with 10,000 items, drawn and presented. Without a display the benchmark starts its own X server
// (Xvfb), as `make run` does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvane/core/item.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/view/frame.hpp"

extern char** environ;

namespace kelvane::main {
namespace {

using Clock = std::chrono::steady_clock;

// An X server for the benchmark's run when there is no display; killed with the process.
void ensure_display() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("DISPLAY") != nullptr) return;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  std::string const fd = std::to_string(ready[1]);
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int const null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::fcntl(ready[1], F_SETFD, 0);
    char const* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp", nullptr};
    ::execve("/usr/bin/Xvfb", const_cast<char**>(argv), environ);
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string number;
  char c = 0;
  pollfd p{ready[0], POLLIN, 0};
  while (::poll(&p, 1, 10'000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ready[0]);
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

// A data folder, a home and settings of the benchmark's own.
std::filesystem::path fresh_home() {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("kelvane-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / "home");
  ::setenv("KELVANE_HOME", (home / "data").c_str(), 1);
  ::setenv("HOME", (home / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::setenv("KELVANE_SCALE", "1", 1);
  return home;
}

StartOptions bench_options() {
  StartOptions options;
  options.start_watcher = false;
  options.start_pipe_server = false;  // its thread would outlive each App
  options.tray_dock_wait = std::chrono::milliseconds(0);
  return options;
}

void BM_StartToFirstPresentedFrame(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  for (auto _ : state) {
    auto const started = Clock::now();
    auto app = start(bench_options());
    if (!app) {
      state.SkipWithError("the program did not start");
      break;
    }
    while (!(*app)->main_surface->sized()) pump(**app, Clock::now() + std::chrono::milliseconds(5));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    app->reset();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartToFirstPresentedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 10,000 sign-ins in display order, as the interface reads them from an open vault.
struct ManyItems {
  std::vector<item::Item> items;
  explicit ManyItems(std::size_t count) : items(count) {
    for (std::size_t i = 0; i < count; ++i) {
      items[i].item_id[0] = static_cast<uint8_t>(i);
      items[i].item_id[1] = static_cast<uint8_t>(i >> 8);
      items[i].title.set("Item " + std::to_string(100000 + i));
      items[i].username.set("user" + std::to_string(i) + "@example.com");
      items[i].password.set("pw-" + std::to_string(i));
      items[i].website.set("https://site" + std::to_string(i) + ".example.com");
    }
  }
  host::ItemSource source() const {
    return host::ItemSource{
        [](void const* c) { return static_cast<ManyItems const*>(c)->items.size(); },
        [](void const* c, std::size_t i) -> item::Item const& { return static_cast<ManyItems const*>(c)->items[i]; },
        [](void const*, std::size_t) { return health::HealthFlags{}; },
        [](void const*) { return health::HealthReport{}; }, this};
  }
};

void BM_MainWindowFrameWith10000Items(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  auto app = start(bench_options());
  if (!app) {
    state.SkipWithError("the program did not start");
    return;
  }
  App& a = **app;
  while (!a.main_surface->sized()) pump(a, Clock::now() + std::chrono::milliseconds(5));
  a.ui->screen = ui::Screen::Main;
  ManyItems const items(10'000);
  host::ItemSource const source = items.source();
  shell::Size const size = a.main_surface->size();
  for (auto _ : state) {
    auto canvas = raster::Canvas::make(a.main_surface->pixels(), size.width, size.height, a.zoom);
    view::draw(*a.ui, source, *canvas);
    benchmark::DoNotOptimize(shell::present(*a.main_surface));
  }
  app->reset();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_MainWindowFrameWith10000Items)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane::main
