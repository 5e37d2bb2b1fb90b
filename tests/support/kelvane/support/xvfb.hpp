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
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/support/temp_dir.hpp"

extern char** environ;

namespace kelvane::support {

class XServer {
 public:
  static bool installed() { return !find_xvfb().empty(); }

  // A server of the caller's own, with DISPLAY pointing at it while it exists and the session
  // bus switched off (see NO_SESSION_BUS); none, with the reason in why_not, when Xvfb would not
  // start. The screen is width x height at 24 bits; `options` go to Xvfb after its own (say, the
  // class of the default visual).
  static std::unique_ptr<XServer> start(std::string& why_not, std::string const& screen = "640x480",
                                        std::vector<std::string> const& options = {}) {
    std::unique_ptr<XServer> server = launch(why_not, screen, options);
    if (server) {
      server->display_env_.emplace("DISPLAY", server->name_);
      server->bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS);
    }
    return server;
  }

  // The D-Bus session bus address of the tests on a private server: none at all ("disabled:",
  // libdbus's address for that). A test never reaches the bus of the person running it; and
  // without an address, the first program to ask for the bus (SDL2 does as its video starts)
  // would have libdbus start one for the display through dbus-launch (Debian's dbus-x11), whose
  // window stays on the server after the test and whose bus outlives the test program.
  static constexpr char const* NO_SESSION_BUS = "disabled:";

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
    stop_process(pid_);
  }
  XServer(XServer const&) = delete;
  XServer& operator=(XServer const&) = delete;

  std::string const& display_name() const { return name_; }

  // For a test that stops or ends the server itself, as a program of the session may do to an X
  // server that runs as its user: the keeper connection is closed first, while the server
  // answers, and the signal sent after (SIGSTOP, SIGCONT, SIGTERM, SIGKILL).
  void let_go() {
    if (keeper_ != nullptr) XCloseDisplay(keeper_);
    keeper_ = nullptr;
  }
  void signal(int number) { ::kill(pid_, number); }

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

  static std::unique_ptr<XServer> launch(std::string& why_not, std::string const& screen,
                                         std::vector<std::string> const& options = {}) {
    std::string const program = find_xvfb();
    if (program.empty()) {
      why_not = "Xvfb is not installed";
      return nullptr;
    }
    int const first = static_cast<int>(static_cast<unsigned>(::getpid()) * 7919u % DISPLAY_COUNT);
    for (int i = 0; i < DISPLAY_COUNT; ++i) {
      int const number = FIRST_DISPLAY + (first + i) % DISPLAY_COUNT;
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      if (auto server = try_start(program, number, screen, options)) return server;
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

  static std::unique_ptr<XServer> try_start(std::string const& program, int number, std::string const& screen,
                                            std::vector<std::string> const& options) {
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
    std::vector<char const*> argv = {program.c_str(), display.c_str(), "-nolisten", "tcp", "-noreset", "-s", "0",
                                     "-screen", "0", depth.c_str(), "-displayfd", fd_text.c_str()};
    for (std::string const& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    auto const [pid, started] = launch(program.c_str(), argv.data(), environ, ready);
    if (pid < 0) return nullptr;
    Display* keeper = started ? XOpenDisplay(display.c_str()) : nullptr;
    if (keeper == nullptr) {
      stop_process(pid);
      return nullptr;
    }
    return std::unique_ptr<XServer>(new XServer(pid, display, keeper));
  }

 public:
  // Starts the server program with these arguments and environment, its -displayfd the write end
  // of `ready` (both ends are closed here), and waits until it accepts connections: its process
  // id (-1 when it could not be started) and whether it came up. fork rather than posix_spawn:
  // the child asks to be killed when this process ends, so a test program that crashes or is
  // killed never leaves its server behind. Only calls that are safe after fork run in the child.
  static std::pair<pid_t, bool> launch(char const* program, char const* const* argv, char const* const* envp,
                                       int const (&ready)[2]) {
    pid_t const parent = ::getpid();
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
      ::execve(program, const_cast<char**>(argv), const_cast<char**>(envp));
      ::_exit(127);
    }
    ::close(ready[1]);
    bool const started = pid > 0 && read_ready(ready[0]);
    ::close(ready[0]);
    return {pid, started};
  }

  // What a server started with -displayfd writes once it accepts connections: its display
  // number and a line feed; end of file means it gave up (the display was taken). A machine
  // running many times its core count can take seconds to start it.
  static bool read_ready(int fd) {
    std::string answer;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      ssize_t const n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer.find('\n') != std::string::npos;
  }

  // SIGTERM, and SIGKILL when the server has not ended within five seconds: never a wait
  // without end.
  static void stop_process(pid_t pid) {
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

 private:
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
  std::optional<ScopedEnv> bus_env_;
};

// An X server inside the test's own: Xephyr, one window of the outer server, whose pointer and
// keyboard input reaches Xephyr's clients through Xephyr's own devices. So a press made with
// XTEST on the OUTER server where Xephyr's window is arrives inside as a real device's press:
// the stand-in for the person's hand in the tests that tell it from a program's. A program
// inside Xephyr presses with XTEST there, as an agent of the owner's session would.
class NestedServer {
 public:
  static bool installed() { return ::access(PROGRAM, X_OK) == 0; }

  // Xephyr on a display of its own inside `outer`, its screen `screen` (WxH), with more options
  // of its command line; none, with the reason in why_not, when it would not start. The caller
  // points DISPLAY at it as it needs.
  static std::unique_ptr<NestedServer> start(XServer const& outer, std::string& why_not,
                                             std::string const& screen = "1024x700",
                                             std::vector<std::string> const& options = {}) {
    if (!installed()) {
      why_not = "Xephyr is not installed (Debian package xserver-xephyr)";
      return nullptr;
    }
    Display* hand = XOpenDisplay(outer.display_name().c_str());
    if (hand == nullptr) {
      why_not = "the outer X server does not answer";
      return nullptr;
    }
    int const first = static_cast<int>(static_cast<unsigned>(::getpid()) * 104729u % 800);
    for (int i = 0; i < 64; ++i) {
      int const number = 1000 + (first + i) % 800;
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      if (auto nested = try_start(outer, hand, number, screen, options)) return nested;
    }
    XCloseDisplay(hand);
    why_not = "Xephyr would not start inside " + outer.display_name();
    return nullptr;
  }

  ~NestedServer() {
    XCloseDisplay(hand_);
    XServer::stop_process(pid_);
  }
  NestedServer(NestedServer const&) = delete;
  NestedServer& operator=(NestedServer const&) = delete;

  std::string const& display_name() const { return name_; }

  // The person's hand, on the outer server: the pointer moved to a point of the nested screen,
  // a button pressed and released where it is, a key pressed and released.
  void move_to(int x, int y) {
    XTestFakeMotionEvent(hand_, -1, x, y, CurrentTime);
    XSync(hand_, False);
  }
  void click(unsigned button = 1) {
    XTestFakeButtonEvent(hand_, button, True, CurrentTime);
    XTestFakeButtonEvent(hand_, button, False, CurrentTime);
    XSync(hand_, False);
  }
  // The first button held down or let go, for a drag.
  void hold_button(bool down) {
    XTestFakeButtonEvent(hand_, 1, down ? True : False, CurrentTime);
    XSync(hand_, False);
  }
  void key(KeySym sym) {
    hold_key(sym, true);
    hold_key(sym, false);
  }
  // The nested server stopped (SIGSTOP) until it is continued (SIGCONT), as a program of the
  // owner's session may stop an X server that runs as the owner. The person's hand still reaches
  // the outer server meanwhile; the nested server reads it once continued.
  void stop() { ::kill(pid_, SIGSTOP); }
  void carry_on() { ::kill(pid_, SIGCONT); }
  // A key pressed (down) or let go, for chords such as Ctrl+C.
  void hold_key(KeySym sym, bool down) {
    XSetInputFocus(hand_, window_, RevertToPointerRoot, CurrentTime);
    XTestFakeKeyEvent(hand_, XKeysymToKeycode(hand_, sym), down ? True : False, CurrentTime);
    XSync(hand_, False);
  }

 private:
  static constexpr char const* PROGRAM = "/usr/bin/Xephyr";

  NestedServer(pid_t pid, std::string name, Display* hand, ::Window window)
      : pid_(pid), name_(std::move(name)), hand_(hand), window_(window) {}

  static std::unique_ptr<NestedServer> try_start(XServer const& outer, Display* hand, int number,
                                                 std::string const& screen, std::vector<std::string> const& options) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    std::string const display = ":" + std::to_string(number);
    std::string const fd_text = std::to_string(ready[1]);
    std::string const outer_display = "DISPLAY=" + outer.display_name();
    // -no-host-grab: Ctrl+Shift is an ordinary key chord here, not Xephyr's grab of the host.
    std::vector<char const*> argv = {PROGRAM,    display.c_str(),  "-screen",    screen.c_str(), "-nolisten", "tcp",
                                     "-noreset", "-no-host-grab", "-displayfd", fd_text.c_str()};
    for (std::string const& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    char const* envp[] = {outer_display.c_str(), nullptr};
    auto const [pid, started] = XServer::launch(PROGRAM, argv.data(), envp, ready);
    if (pid < 0) return nullptr;
    // Its window on the outer server: the one top-level window named after its display.
    ::Window window = None;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started && window == None && std::chrono::steady_clock::now() < deadline) {
      window = find_window(hand, display);
      if (window == None) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (window == None) {
      XServer::stop_process(pid);
      return nullptr;
    }
    return std::unique_ptr<NestedServer>(new NestedServer(pid, display, hand, window));
  }

  static ::Window find_window(Display* hand, std::string const& display) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = None;
    if (XQueryTree(hand, DefaultRootWindow(hand), &root, &parent, &children, &count) == 0) return None;
    std::string const title = "Xephyr on " + display + ".0";
    for (unsigned i = 0; i < count && found == None; ++i) {
      char* name = nullptr;
      if (XFetchName(hand, children[i], &name) != 0 && name != nullptr) {
        if (std::string_view(name).starts_with(title)) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  pid_t pid_;
  std::string name_;
  Display* hand_;    // the test's connection to the outer server, the person's hand
  ::Window window_;  // Xephyr's window there, at the outer screen's top-left corner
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

// A test on the program's private server, put back as it started, with DISPLAY pointing at it,
// the session bus switched off (XServer::NO_SESSION_BUS) for the test and the programs it starts,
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
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", XServer::NO_SESSION_BUS);
    ASSERT_TRUE(x_.open());
  }

  std::string screen_;
  XServer* server_ = nullptr;
  std::optional<ScopedEnv> display_env_;
  std::optional<ScopedEnv> bus_env_;
  TestDisplay x_;  // closed before DISPLAY is put back
};

}  // namespace kelvane::support
