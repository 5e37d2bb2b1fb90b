// A private X server for a test program, and small windows the tests create on it.
//
// The server is Xvfb without TCP on a display of :200..:999 that it can take, tried from a place
// that depends on the process id so that many test programs starting at once (ctest -j well
// above the core count, on a machine other builds share) seldom try the same one. It reports the
// display it serves through -displayfd once it accepts connections, so no test races its
// start-up, and a display another server holds simply makes this one exit.
//
// Starting a server costs far more than most tests, so XServerTest starts one per test program
// and screen size, on first use, and keeps it until the program ends; before each test it puts
// the server back the way it started (see XServer::reset), so a test still meets a fresh
// screen whatever the tests before it did.
#pragma once
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/support/temp_dir.hpp"

extern char** environ;

namespace kelvane::support {

class XServer {
 public:
  static bool installed() { return !find_xvfb().empty(); }

  // A server of the caller's own, with DISPLAY pointing at it while it exists; none, with the
  // reason in why_not, when Xvfb would not start. The screen is width x height at 24 bits.
  static std::unique_ptr<XServer> start(std::string& why_not, std::string const& screen = "640x480") {
    std::unique_ptr<XServer> server = launch(why_not, screen);
    if (server) server->display_env_.emplace("DISPLAY", server->name_);
    return server;
  }

  // The program's server of this screen size, started on first use (again if it has died) and
  // ended when the program ends; DISPLAY is left alone. Call it from the main thread: the server
  // is killed when the thread that started it ends.
  static XServer* shared(std::string& why_not, std::string const& screen = "640x480") {
    static std::map<std::string, std::unique_ptr<XServer>> servers;
    std::unique_ptr<XServer>& server = servers[screen];
    if (server && !server->running()) server.reset();
    if (!server) server = launch(why_not, screen);
    return server.get();
  }

  ~XServer() {
    if (keeper_ != nullptr) XCloseDisplay(keeper_);
    stop(pid_);
  }
  XServer(XServer const&) = delete;
  XServer& operator=(XServer const&) = delete;

  std::string const& display_name() const { return name_; }

  // Puts the server back the way it started, for the next test: the windows of connections
  // that have closed gone (the server reads a closed connection's end in its own time), no key
  // or button held and no modifier locked, the keyboard and modifier maps and the root window's
  // properties as they were, the focus following the pointer, and the pointer in the middle of
  // the screen. Returns what could not be put back, empty when all was.
  std::string reset() {
    Display* const d = keeper_;
    Window const root = DefaultRootWindow(d);
    std::string left;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Window root_back = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      XSync(d, False);
      if (XQueryTree(d, root, &root_back, &parent, &children, &count) == 0) count = 0;
      if (children != nullptr) XFree(children);
      if (count == 0) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        left = std::to_string(count) + " windows of an earlier test are still open";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    char keys[32];
    XQueryKeymap(d, keys);
    for (int code = 0; code < 256; ++code)
      if ((keys[code / 8] >> (code % 8)) & 1) XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
    Window root_back = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    XQueryPointer(d, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask);
    unsigned const button_masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (unsigned button = 1; button <= 5; ++button)
      if (mask & button_masks[button - 1]) XTestFakeButtonEvent(d, button, False, CurrentTime);
    XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, 0);
    XkbLatchModifiers(d, XkbUseCoreKbd, 0xFF, 0);
    XSync(d, False);

    if (keyboard_map() != keyboard_map_)
      XChangeKeyboardMapping(d, min_keycode_, keysyms_per_keycode_, keyboard_map_.data(),
                             max_keycode_ - min_keycode_ + 1);
    if (modifier_map() != modifier_map_) {
      XModifierKeymap map{modifier_keys_per_mod_, modifier_map_.data()};
      if (XSetModifierMapping(d, &map) != MappingSuccess) left += (left.empty() ? "" : "; ") + std::string("the modifier map is busy");
    }
    for (Atom property : root_properties()) {
      if (std::find(root_properties_.begin(), root_properties_.end(), property) == root_properties_.end())
        XDeleteProperty(d, root, property);
    }
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XWarpPointer(d, None, root, 0, 0, 0, 0, DisplayWidth(d, DefaultScreen(d)) / 2,
                 DisplayHeight(d, DefaultScreen(d)) / 2);
    XSync(d, False);
    return left;
  }

 private:
  static constexpr int FIRST_DISPLAY = 200;
  static constexpr int DISPLAY_COUNT = 800;

  static std::unique_ptr<XServer> launch(std::string& why_not, std::string const& screen) {
    std::string const program = find_xvfb();
    if (program.empty()) {
      why_not = "Xvfb is not installed";
      return nullptr;
    }
    int const first = static_cast<int>(static_cast<unsigned>(::getpid()) * 7919u % DISPLAY_COUNT);
    for (int i = 0; i < DISPLAY_COUNT; ++i) {
      int const number = FIRST_DISPLAY + (first + i) % DISPLAY_COUNT;
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      if (auto server = try_start(program, number, screen)) return server;
    }
    why_not = "no display between :" + std::to_string(FIRST_DISPLAY) + " and :" +
              std::to_string(FIRST_DISPLAY + DISPLAY_COUNT - 1) + " could be started with Xvfb";
    return nullptr;
  }

  XServer(pid_t pid, std::string name, Display* keeper) : pid_(pid), name_(std::move(name)), keeper_(keeper) {
    XDisplayKeycodes(keeper_, &min_keycode_, &max_keycode_);
    keyboard_map_ = keyboard_map();
    modifier_map_ = modifier_map();
    root_properties_ = root_properties();
  }

  bool running() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  std::vector<KeySym> keyboard_map() {
    int per_code = 0;
    int const count = max_keycode_ - min_keycode_ + 1;
    KeySym* syms = XGetKeyboardMapping(keeper_, static_cast<KeyCode>(min_keycode_), count, &per_code);
    std::vector<KeySym> map;
    if (syms != nullptr) {
      map.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(per_code));
      XFree(syms);
    }
    if (keysyms_per_keycode_ == 0) keysyms_per_keycode_ = per_code;
    // A different width of the map is a different map, whatever the symbols.
    if (per_code != keysyms_per_keycode_) map.push_back(NoSymbol);
    return map;
  }

  std::vector<KeyCode> modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(keeper_);
    std::vector<KeyCode> codes;
    if (map != nullptr) {
      codes.assign(map->modifiermap, map->modifiermap + 8 * map->max_keypermod);
      if (modifier_keys_per_mod_ == 0) modifier_keys_per_mod_ = map->max_keypermod;
      if (map->max_keypermod != modifier_keys_per_mod_) codes.push_back(0);
      XFreeModifiermap(map);
    }
    return codes;
  }

  std::vector<Atom> root_properties() {
    int count = 0;
    Atom* atoms = XListProperties(keeper_, DefaultRootWindow(keeper_), &count);
    std::vector<Atom> properties;
    if (atoms != nullptr) {
      properties.assign(atoms, atoms + count);
      XFree(atoms);
    }
    return properties;
  }

  static std::string find_xvfb() {
    for (char const* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (::access(candidate, X_OK) == 0) return candidate;
    return {};
  }

  static std::unique_ptr<XServer> try_start(std::string const& program, int number, std::string const& screen) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    // Appended rather than ":" + text: GCC 12 at -O3 (the benchmarks' build) warns falsely of
    // overlapping copies in the prepend, and the build treats warnings as errors.
    std::string display = ":";
    display += std::to_string(number);
    std::string const fd_text = std::to_string(ready[1]);
    std::string const depth = screen + "x24";
    // -noreset: the server keeps its state when its last client goes (the keeper connection
    // holds it anyway); -s 0: no screen saver blanks the screen during a long test program.
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not take a shared-memory segment's attach as fresh memory, so SDL2's
    // window image placed where a finished thread's stack was reads as a race with that thread:
    // under it the server offers no shared memory, and SDL2 sends its images over the connection.
    char const* argv[] = {program.c_str(), display.c_str(), "-nolisten", "tcp", "-noreset", "-s", "0",
                          "-screen", "0", depth.c_str(), "-displayfd", fd_text.c_str(), "-extension", "MIT-SHM",
                          nullptr};
#else
    char const* argv[] = {program.c_str(), display.c_str(), "-nolisten", "tcp", "-noreset", "-s", "0",
                          "-screen", "0", depth.c_str(), "-displayfd", fd_text.c_str(), nullptr};
#endif
    pid_t const parent = ::getpid();
    // fork rather than posix_spawn: the child asks to be killed when this process ends, so a
    // test program that crashes or is killed never leaves its server behind. Only calls that
    // are safe after fork run in the child.
    pid_t const pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      int const null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      // The write end must survive exec in the server.
      ::fcntl(ready[1], F_SETFD, 0);
      ::execve(program.c_str(), const_cast<char**>(argv), environ);
      ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
      ::close(ready[0]);
      return nullptr;
    }
    // The server writes its display number and a line feed once it is ready; end of file
    // means it gave up (the display was taken). A machine running many times its core count
    // can take seconds to start it.
    std::string answer;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ready[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      ssize_t const n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    Display* keeper = answer.find('\n') == std::string::npos ? nullptr : XOpenDisplay(display.c_str());
    if (keeper == nullptr) {
      stop(pid);
      return nullptr;
    }
    return std::unique_ptr<XServer>(new XServer(pid, display, keeper));
  }

  // SIGTERM, and SIGKILL when the server has not ended within five seconds: never a wait
  // without end.
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid_;
  std::string name_;
  // The program's own connection, held for the server's life: it reads and puts back the
  // server's state between tests.
  Display* keeper_;
  int min_keycode_ = 0;
  int max_keycode_ = 0;
  int keysyms_per_keycode_ = 0;
  int modifier_keys_per_mod_ = 0;
  std::vector<KeySym> keyboard_map_;
  std::vector<KeyCode> modifier_map_;
  std::vector<Atom> root_properties_;
  std::optional<ScopedEnv> display_env_;
};

// A top-level window of the test's own connection, shown and given the test's title, process
// id and class. There is no window manager, so the test plays its part: activate() sets the
// root's _NET_ACTIVE_WINDOW and the input focus.
class TestWindow {
 public:
  TestWindow(Display* display, int x, int y, unsigned width, unsigned height, std::string const& title,
             std::optional<unsigned long> pid = static_cast<unsigned long>(::getpid()))
      : display_(display) {
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0xFFFFFF);
    XSelectInput(display, window_, StructureNotifyMask | KeyPressMask | KeyReleaseMask | ExposureMask);
    set_title(title);
    if (pid) {
      long const value = static_cast<long>(*pid);
      XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char const*>(&value), 1);
    }
    XClassHint hint{const_cast<char*>("kelvane-test"), const_cast<char*>("KelvaneTest")};
    XSetClassHint(display, window_, &hint);
    XMapWindow(display, window_);
    // Shown once the server says so; a server that never says so fails the test instead of
    // hanging it.
    XSync(display, False);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
      XEvent event;
      if (XCheckWindowEvent(display, window_, StructureNotifyMask, &event))
        mapped = event.type == MapNotify;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(mapped) << "the test window was never shown";
    XSync(display, False);
  }
  ~TestWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  TestWindow(TestWindow const&) = delete;
  TestWindow& operator=(TestWindow const&) = delete;

  Window id() const { return window_; }

  void set_title(std::string const& title) {
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(title.data()), static_cast<int>(title.size()));
    XSync(display_, False);
  }

  void activate() {
    set_active_window(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  static void set_active_window(Display* display, Window window) {
    long const value = static_cast<long>(window);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(&value), 1);
    XSync(display, False);
  }

 private:
  Display* display_;
  Window window_;
};

// The test's own connection to the private server, opened once the server runs.
struct TestDisplay {
  Display* display = nullptr;
  bool open() { return (display = XOpenDisplay(nullptr)) != nullptr; }
  ~TestDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// A test on the program's private server, put back as it started, with DISPLAY pointing at it
// and the test's connection to it; skipped only when Xvfb is not installed.
class XServerTest : public testing::Test {
 protected:
  explicit XServerTest(std::string screen = "640x480") : screen_(std::move(screen)) {}

  void SetUp() override {
    if (!XServer::installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X11 tests need it";
    std::string why_not;
    server_ = XServer::shared(why_not, screen_);
    ASSERT_TRUE(server_) << why_not;
    std::string const left = server_->reset();
    EXPECT_EQ(left, "") << "the private X server could not be put back as it started";
    display_env_.emplace("DISPLAY", server_->display_name());
    ASSERT_TRUE(x_.open());
  }

  std::string screen_;
  XServer* server_ = nullptr;
  std::optional<ScopedEnv> display_env_;
  TestDisplay x_;  // closed before DISPLAY is put back
};

}  // namespace kelvane::support
