// A private X server for one test program, and small windows the tests create on it.
//
// The server is Xvfb on the first display of :91..:120 that it can take, without TCP. It
// reports the display it serves through -displayfd once it accepts connections, so no test
// races its start-up, and a display another server holds simply makes this one exit. DISPLAY
// points at it while the XServer exists; the server is killed when it goes.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kelvane/support/temp_dir.hpp"

extern char** environ;

namespace kelvane::support {

class XServer {
 public:
  static bool installed() { return !find_xvfb().empty(); }

  // None, with the reason in why_not, when Xvfb would not start. The screen is width x height
  // at 24 bits.
  static std::unique_ptr<XServer> start(std::string& why_not, std::string const& screen = "640x480") {
    std::string const program = find_xvfb();
    if (program.empty()) {
      why_not = "Xvfb is not installed";
      return nullptr;
    }
    for (int number = 91; number <= 120; ++number) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      if (auto server = try_start(program, number, screen + "x24")) return server;
    }
    why_not = "no display between :91 and :120 could be started with Xvfb";
    return nullptr;
  }

  ~XServer() { stop(pid_); }
  XServer(XServer const&) = delete;
  XServer& operator=(XServer const&) = delete;

  std::string const& display_name() const { return name_; }

 private:
  XServer(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)), display_env_("DISPLAY", name_) {}

  static std::string find_xvfb() {
    for (char const* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (::access(candidate, X_OK) == 0) return candidate;
    return {};
  }

  static std::unique_ptr<XServer> try_start(std::string const& program, int number, std::string const& screen) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    std::string const display = ":" + std::to_string(number);
    std::string const fd_text = std::to_string(ready[1]);
    char const* argv[] = {program.c_str(), display.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                          "-displayfd", fd_text.c_str(), nullptr};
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
    // means it gave up (the display was taken).
    std::string answer;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ready[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      ssize_t const n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (answer.find('\n') == std::string::npos) {
      stop(pid);
      return nullptr;
    }
    return std::unique_ptr<XServer>(new XServer(pid, display));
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
  ScopedEnv display_env_;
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

// A test on its own private server, with the test's connection to it; skipped only when Xvfb
// is not installed.
class XServerTest : public testing::Test {
 protected:
  explicit XServerTest(std::string screen = "640x480") : screen_(std::move(screen)) {}

  void SetUp() override {
    if (!XServer::installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X11 tests need it";
    std::string why_not;
    server_ = XServer::start(why_not, screen_);
    ASSERT_TRUE(server_) << why_not;
    ASSERT_TRUE(x_.open());
  }

  std::string screen_;
  std::unique_ptr<XServer> server_;
  TestDisplay x_;  // closed before the server goes
};

}  // namespace kelvane::support
