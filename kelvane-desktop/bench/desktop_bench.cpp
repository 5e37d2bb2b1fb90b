// The desktop program's start-up, to its first presented frame, and a frame of the main window
// with 10,000 items, drawn and presented. Without a display the benchmark starts its own X server
// (Xvfb), as `make run` does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvane/core/item.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/view/frame.hpp"

// After the project's headers: Xlib defines names such as None as macros.
#include <X11/Xlib.h>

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

// A program started as its own process until its window is mapped on the X server, then ended:
// the whole start a user waits for, the dynamic loader's work included (which the start above,
// inside this process, never sees again).
double seconds_to_mapped_window(char const* program) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  auto const started = Clock::now();
  pid_t const pid = ::fork();
  if (pid == 0) {
    int const null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char const* argv[] = {program, nullptr};
    ::execve(program, const_cast<char**>(argv), environ);
    ::_exit(127);
  }
  double seconds = -1;
  for (XEvent event; seconds < 0;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) seconds = std::chrono::duration<double>(Clock::now() - started).count();
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  XCloseDisplay(display);
  return seconds;
}

void BM_ProgramStartToMappedWindow(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  for (auto _ : state) {
    double const seconds = seconds_to_mapped_window(KELVANE_DESKTOP_PROGRAM);
    if (seconds < 0) {
      state.SkipWithError("no X server");
      break;
    }
    state.SetIterationTime(seconds);
    std::filesystem::remove_all(home / "data");
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ProgramStartToMappedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference: a bare SDL2 window with the same hints, started and timed the same way.
void BM_BareSdlWindowStartToMappedWindow(benchmark::State& state) {
  ensure_display();
  for (auto _ : state) {
    double const seconds = seconds_to_mapped_window(KELVANE_BARE_WINDOW);
    if (seconds < 0) {
      state.SkipWithError("no X server");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_BareSdlWindowStartToMappedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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

// A vault of 10,000 sign-ins in the benchmark's data folder, as the program finds it at start.
constexpr std::string_view UNLOCK_PASSWORD = "bench password";
void make_vault(std::size_t count) {
  auto created = host::create_vault(std::getenv("KELVANE_HOME"), "bench@example.com", UNLOCK_PASSWORD, 1'700'000'000);
  if (!created) return;
  host::Vault& vault = *created->vault;
  std::vector<host::SyncedRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto it = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000).value();
    it.title.write("%s Account %zu", i % 3 == 0 ? "\u00C9cole" : (i % 3 == 1 ? "bank" : "Mail"), (i * 7919) % count);
    it.username.write("user%zu@example.com", i);
    it.password.write("Bench-%zu-Pass!x", i);
    it.website.set("https://sign-in.example");
    records.push_back({0, it, false});
  }
  store::VaultSyncEntry entry;
  entry.vault_id = vault.vault_id();
  (void)vault.apply_sync(std::move(records), entry);
}

// Return on the unlock screen to the main window's first frame over 10,000 items: the busy
// frame, the password's key derivation, the vault's opening, the steps after every unlock and
// the frame. BM_UnlockReference is the derivation and the opening alone, beside it.
void BM_ReturnToMainWindow(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  make_vault(10'000);
  auto app = start(bench_options());
  if (!app) {
    state.SkipWithError("the program did not start");
    return;
  }
  App& a = **app;
  while (!a.main_surface->sized()) pump(a, Clock::now() + std::chrono::milliseconds(5));
  for (auto _ : state) {
    a.ui->password.set(UNLOCK_PASSWORD);
    auto const pressed = Clock::now();
    handle_input(a, ui::InputEvent::key_down(ui::KeyCode::Enter));
    while (a.vault == nullptr) pump(a, Clock::now() + std::chrono::milliseconds(5));
    pump(a, Clock::now() + std::chrono::milliseconds(5));  // the main window's frame
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - pressed).count());
    lock(a);
    pump(a, Clock::now() + std::chrono::milliseconds(5));
  }
  app->reset();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReturnToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnlockReference(benchmark::State& state) {
  std::filesystem::path const home = fresh_home();
  make_vault(10'000);
  auto const folder = host::find_vault_dir(std::getenv("KELVANE_HOME")).value_or(std::nullopt);
  for (auto _ : state) {
    auto opened = host::unlock(*folder, UNLOCK_PASSWORD);
    benchmark::DoNotOptimize(opened);
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_UnlockReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);


// CPU while idle: the share of one core a process uses over IDLE_SPAN of wall time, unlocked
// over 10,000 items with nothing happening but the 250 ms tick and its repaint, beside a bare
// SDL2 window that repaints its whole window as often.
constexpr auto IDLE_SPAN = std::chrono::seconds(20);

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User and system time of another process, from /proc/<pid>/stat (fields 14 and 15, in ticks).
double child_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t const after_name = line.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(line.substr(after_name + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_IdleUnlockedCpu(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  make_vault(10'000);
  auto app = start(bench_options());
  if (!app) {
    state.SkipWithError("the program did not start");
    return;
  }
  App& a = **app;
  while (!a.main_surface->sized()) pump(a, Clock::now() + std::chrono::milliseconds(5));
  a.ui->password.set(UNLOCK_PASSWORD);
  handle_input(a, ui::InputEvent::key_down(ui::KeyCode::Enter));
  while (a.vault == nullptr) pump(a, Clock::now() + std::chrono::milliseconds(5));
  pump(a, Clock::now() + std::chrono::seconds(1));  // the steps after the unlock settle
  for (auto _ : state) {
    double const cpu = process_cpu_seconds();
    auto const began = Clock::now();
    while (Clock::now() - began < IDLE_SPAN) pump(a, began + IDLE_SPAN);
    double const wall = std::chrono::duration<double>(Clock::now() - began).count();
    state.counters["cpu_percent"] = 100 * (process_cpu_seconds() - cpu) / wall;
  }
  app->reset();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleUnlockedCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IdleBareSdlWindowCpu(benchmark::State& state) {
  ensure_display();
  for (auto _ : state) {
    pid_t const pid = ::fork();
    if (pid == 0) {
      char const* argv[] = {KELVANE_BARE_WINDOW, "--repaint", nullptr};
      ::execve(KELVANE_BARE_WINDOW, const_cast<char**>(argv), environ);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // started and shown
    double const cpu = child_cpu_seconds(pid);
    auto const began = Clock::now();
    std::this_thread::sleep_for(IDLE_SPAN);
    double const used = child_cpu_seconds(pid) - cpu;
    double const wall = std::chrono::duration<double>(Clock::now() - began).count();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (cpu < 0) {
      state.SkipWithError("the reference program did not start");
      break;
    }
    state.counters["cpu_percent"] = 100 * used / wall;
  }
}
BENCHMARK(BM_IdleBareSdlWindowCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvane::main
