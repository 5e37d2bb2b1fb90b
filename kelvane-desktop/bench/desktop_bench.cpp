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

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_broker.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/support/bench_display.hpp"
#include "kelvane/ui/view/frame.hpp"

// After the project's headers: Xlib defines names such as None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace kelvane::main {
namespace {

using Clock = std::chrono::steady_clock;

// Without a display, an X server of the benchmark's own.
void ensure_display() { support::ensure_bench_display("1440x900x24", false); }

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

// The process id a window's owner wrote on it (_NET_WM_PID, which SDL2 sets), or 0 without one.
pid_t window_pid(Display* display, ::Window window) {
  Atom const atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32 && count == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

// Whether a mapped window is the "Kelvane" window of the process `pid` (not its tray icon nor
// its sign-in bar, which map too).
bool is_window_of(Display* display, ::Window window, pid_t pid) {
  if (window_pid(display, window) != pid) return false;
  char* name = nullptr;
  bool const titled = XFetchName(display, window, &name) != 0 && name != nullptr && std::string_view(name) == "Kelvane";
  if (name != nullptr) XFree(name);
  return titled;
}

constexpr auto MAPPED_WINDOW_WAIT = std::chrono::seconds(30);

// Starts the program, without arguments, as its own process with its standard streams on
// /dev/null. When it cannot be started, the child writes execve's error number to report_fd
// (unless that is -1) and ends with 127.
pid_t start_quietly(char const* program, int report_fd) {
  pid_t const pid = ::fork();
  if (pid == 0) {
    int const null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char const* argv[] = {program, nullptr};
    ::execve(program, const_cast<char**>(argv), environ);
    int const error = errno;
    if (report_fd >= 0) (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  return pid;
}

// A program started as its own process until its "Kelvane" window is mapped on the X server, then
// ended: the whole start a user waits for, the dynamic loader's work included (which the start
// above, inside this process, never sees again). A failure comes back as a sentence saying what
// failed.
std::expected<double, std::string> seconds_to_mapped_window(char const* program) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return std::unexpected(std::string("The X server at ") + XDisplayName(nullptr) + " did not accept a connection.");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  // The child writes execve's errno here when it could not start the program; a successful start
  // closes the pipe with nothing written.
  int exec_failure[2];
  if (::pipe2(exec_failure, O_CLOEXEC) != 0) {
    XCloseDisplay(display);
    return std::unexpected(std::string("A pipe could not be made: ") + std::strerror(errno) + ".");
  }
  auto const started = Clock::now();
  pid_t const pid = start_quietly(program, exec_failure[1]);
  ::close(exec_failure[1]);
  if (pid < 0) {
    ::close(exec_failure[0]);
    XCloseDisplay(display);
    return std::unexpected(std::string("The program could not be forked: ") + std::strerror(errno) + ".");
  }
  int exec_error = 0;
  bool const exec_failed = ::read(exec_failure[0], &exec_error, sizeof exec_error) == sizeof exec_error;
  ::close(exec_failure[0]);

  std::expected<double, std::string> result = std::unexpected(std::string());
  bool ended = false;
  if (exec_failed) {
    result = std::unexpected(std::string("The program ") + program + " could not be started: " + std::strerror(exec_error) + ".");
  } else {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    for (bool mapped = false; !mapped;) {
      while (!mapped && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && is_window_of(display, event.xmap.window, pid)) {
          result = std::chrono::duration<double>(Clock::now() - started).count();
          mapped = true;
        }
      }
      if (mapped) break;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        result = std::unexpected(std::string("The program ") + program + " ended before its window was mapped (" +
                                 (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                    : "signal " + std::to_string(WTERMSIG(status))) +
                                 ").");
        break;
      }
      if (Clock::now() - started > MAPPED_WINDOW_WAIT) {
        result = std::unexpected(std::string("The program ") + program + " mapped no window within 30 seconds.");
        break;
      }
      ::poll(&p, 1, 10);  // short: the program's end is seen by waitpid, not on the connection
    }
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  XCloseDisplay(display);
  return result;
}

void BM_ProgramStartToMappedWindow(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  for (auto _ : state) {
    auto const seconds = seconds_to_mapped_window(KELVANE_DESKTOP_PROGRAM);
    if (!seconds) {
      state.SkipWithError(seconds.error().c_str());
      break;
    }
    state.SetIterationTime(*seconds);
    std::filesystem::remove_all(home / "data");
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ProgramStartToMappedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference: a bare SDL2 window with the same hints, started and timed the same way.
void BM_BareSdlWindowStartToMappedWindow(benchmark::State& state) {
  ensure_display();
  for (auto _ : state) {
    auto const seconds = seconds_to_mapped_window(KELVANE_BARE_WINDOW);
    if (!seconds) {
      state.SkipWithError(seconds.error().c_str());
      break;
    }
    state.SetIterationTime(*seconds);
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

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
  return values[values.size() / 2];
}

// Return on the unlock screen to the main window's first frame over 10,000 items, presented: the
// busy frame, the password's key derivation, the vault's opening, the steps after every unlock and
// the frame. Each time its reference goes just before it, on the same machine at the same moment:
// the derivation and the opening alone (host::unlock, which BM_UnlockReference times on its own).
// The counters are the medians of both, and their ratio. `before_return` runs before each Return,
// outside the time.
void return_to_main_window(benchmark::State& state, std::function<void(App&)> const& before_return) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  make_vault(10'000);
  auto const folder = host::find_vault_dir(std::getenv("KELVANE_HOME")).value_or(std::nullopt);
  auto app = start(bench_options());
  if (!app || !folder) {
    state.SkipWithError("the program did not start");
    return;
  }
  App& a = **app;
  while (!a.main_surface->sized()) pump(a, Clock::now() + std::chrono::milliseconds(5));
  std::vector<double> returns, references;
  for (auto _ : state) {
    auto const began = Clock::now();
    auto opened = host::unlock(*folder, UNLOCK_PASSWORD);
    references.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (opened) opened->reset();  // closed, which wipes its items, outside the time
    if (before_return) before_return(a);

    a.ui->password.set(UNLOCK_PASSWORD);
    auto const pressed = Clock::now();
    handle_input(a, ui::InputEvent::key_down(ui::KeyCode::Enter));
    while (a.vault == nullptr) pump(a, Clock::now() + std::chrono::milliseconds(5));
    // The vault opened after the busy frame was presented; the next frame is the main window's.
    uint64_t const frames = a.main_frames;
    while (a.main_frames == frames) pump(a, Clock::now() + std::chrono::milliseconds(5));
    double const seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    state.SetIterationTime(seconds);
    returns.push_back(1000 * seconds);
    lock(a);
    pump(a, Clock::now() + std::chrono::milliseconds(5));
  }
  double const reference = median(references);
  state.counters["return_ms"] = median(returns);
  state.counters["unlock_reference_ms"] = reference;
  state.counters["ratio"] = reference > 0 ? median(returns) / reference : 0;
  app->reset();
  std::filesystem::remove_all(home);
}

void BM_ReturnToMainWindow(benchmark::State& state) { return_to_main_window(state, {}); }
BENCHMARK(BM_ReturnToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The same with 1,000 reports of a paired agent's hook queued while the vault was locked, each a
// tool use with a command, a description, an input and a folder: the unlock drains and logs them
// all, every report redacted with the vault's secret values, before the main window's first frame.
void BM_ReturnToMainWindowWithThousandQueuedReports(benchmark::State& state) {
  std::array<uint8_t, 32> seed;
  seed.fill(7);
  sign::SigningKey const key = *sign::signing_key_from_seed(seed);
  int round = 0;
  return_to_main_window(state, [&](App& a) {
    std::filesystem::path const data = std::getenv("KELVANE_HOME");
    if (round > 0) {
      // What the unlocks so far logged, as a check that they drained the queue whole.
      std::ifstream log(data / "AGENT-AUDIT.LOG");
      std::size_t logged = 0;
      for (std::string line; std::getline(log, line);) logged += line.find("\"event\":\"tool\"") != std::string::npos;
      state.counters["logged_per_unlock"] = static_cast<double>(logged) / round;
    }
    if (a.broker.clients.empty()) a.broker.clients.push_back(broker::Client{"Bench", "m", sign::public_key_hex(key), 0});
    std::string const queue = bench::queued_reports(key, 1000, 1000 * static_cast<std::size_t>(round), 1'700'000'000);
    ++round;
    (void)platform::append_file(data / broker::HOOK_QUEUE_FILE,
                                std::span(reinterpret_cast<uint8_t const*>(queue.data()), queue.size()));
  });
}
BENCHMARK(BM_ReturnToMainWindowWithThousandQueuedReports)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnlockReference(benchmark::State& state) {
  std::filesystem::path const home = fresh_home();
  make_vault(10'000);
  auto const folder = host::find_vault_dir(std::getenv("KELVANE_HOME")).value_or(std::nullopt);
  for (auto _ : state) {
    auto opened = host::unlock(*folder, UNLOCK_PASSWORD);
    benchmark::DoNotOptimize(opened);
    // Closing the vault (which wipes its items) is no part of opening it.
    state.PauseTiming();
    if (opened) opened->reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_UnlockReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// CPU while idle is measured over a minute of wall time, from the process's user and system time.
constexpr auto IDLE_SPAN = std::chrono::seconds(60);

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

// Whether a mapped window is the program's main window (not its tray icon, nor the sign-in bar,
// nor the bare window beside it, which has the same title).
bool is_main_window(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width < 200) return false;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  bool const program = hint.res_name != nullptr && std::string_view(hint.res_name) == "kelvane";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  char* name = nullptr;
  bool const main = XFetchName(display, window, &name) != 0 && name != nullptr && std::string_view(name) == "Kelvane";
  if (name != nullptr) XFree(name);
  return program && main;
}

// The program started as its own process, over the benchmark's vault, until its main window is
// mapped; the window's id comes back in `window`. -1 when it did not start; `window` stays 0 when
// no main window was mapped.
pid_t start_until_mapped(Display* display, char const* program, ::Window& window) {
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  pid_t const pid = start_quietly(program, -1);
  if (pid < 0) return -1;
  pollfd p{ConnectionNumber(display), POLLIN, 0};
  for (XEvent event;;) {
    while (XPending(display) == 0)
      if (::poll(&p, 1, 30'000) <= 0) return pid;  // never mapped: window stays 0
    XNextEvent(display, &event);
    if (event.type == MapNotify && is_main_window(display, event.xmap.window)) {
      window = event.xmap.window;
      return pid;
    }
  }
}

void end_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Keys pressed on the window through XTEST, as a person types them (no window manager here: the
// window is given the keyboard by hand).
void type_keys(Display* display, ::Window window, std::string_view text, bool then_return) {
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  // SDL2 takes the keyboard focus a moment after the window gains it; keys before then go nowhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto press = [&](KeySym sym) {
    KeyCode const code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  };
  for (char c : text) press(c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
  if (then_return) press(XK_Return);
  XSync(display, False);
}

// The desktop program this build made, or another build's named by KELVANE_BENCH_PROGRAM, so one
// benchmark measures the program before and after a change.
char const* program_to_measure() {
  char const* other = std::getenv("KELVANE_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? other : KELVANE_DESKTOP_PROGRAM;
}

pid_t start_bare_window() {
  pid_t const pid = ::fork();
  if (pid == 0) {
    char const* argv[] = {KELVANE_BARE_WINDOW, "--repaint", nullptr};
    ::execve(KELVANE_BARE_WINDOW, const_cast<char**>(argv), environ);
    ::_exit(127);
  }
  return pid;
}

// CPU while idle, in the program as a person runs it: started as its own process over 10,000
// items, unlocked by typing the password and Return into its window, then left on the main
// window with nothing happening but the 250 ms tick and its repaint. The reference runs over the
// same minute beside it, so both meet the same machine: a bare SDL2 window that repaints its whole
// window as often. Both are shares of one core from the processes' user and system time.
void BM_IdleUnlockedCpuBesideBareWindow(benchmark::State& state) {
  ensure_display();
  std::filesystem::path const home = fresh_home();
  make_vault(10'000);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) {
    pid_t const bare = start_bare_window();
    ::Window window = 0;
    pid_t const pid = start_until_mapped(display, program_to_measure(), window);
    char const* failure = nullptr;
    if (pid < 0 || window == 0) failure = "the program did not show its window";
    if (failure == nullptr) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the unlock screen is drawn
      double const before_unlock = child_cpu_seconds(pid);
      type_keys(display, window, UNLOCK_PASSWORD, true);
      // The password's key derivation and the vault's opening take a tenth of a second of CPU,
      // the typing a few milliseconds: without the first, the keys did not reach the window, and
      // what follows would measure the unlock screen.
      constexpr double UNLOCK_CPU = 0.06;
      auto const typed = Clock::now();
      while (child_cpu_seconds(pid) - before_unlock < UNLOCK_CPU && Clock::now() - typed < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (child_cpu_seconds(pid) - before_unlock < UNLOCK_CPU) failure = "the program did not unlock";
      std::this_thread::sleep_for(std::chrono::seconds(3));  // what follows the unlock settles
    }
    if (failure == nullptr) {
      double const program_cpu = child_cpu_seconds(pid);
      double const bare_cpu = child_cpu_seconds(bare);
      auto const began = Clock::now();
      std::this_thread::sleep_for(IDLE_SPAN);
      double const wall = std::chrono::duration<double>(Clock::now() - began).count();
      double const program_share = (child_cpu_seconds(pid) - program_cpu) / wall;
      double const bare_share = (child_cpu_seconds(bare) - bare_cpu) / wall;
      if (bare_cpu < 0) failure = "the reference program did not start";
      state.counters["cpu_percent"] = 100 * program_share;
      state.counters["bare_window_cpu_percent"] = 100 * bare_share;
    }
    if (pid > 0) end_program(pid);
    if (bare > 0) end_program(bare);
    if (failure != nullptr) {
      state.SkipWithError(failure);
      break;
    }
  }
  XCloseDisplay(display);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleUnlockedCpuBesideBareWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvane::main
