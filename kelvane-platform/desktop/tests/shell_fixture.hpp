// A window shell on the test's private X server, and waiting for the events it reports.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/platform/shell/desktop_settings.hpp"
#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/support/xvfb.hpp"

// SDL2 starts libdbus (for the screen saver and input methods) and leaves its process-wide
// state for the system to reclaim at exit; the leak checker is told to pass over that one
// library. Each test program includes this header once.
extern "C" __attribute__((used)) char const* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace kelvane::support {

namespace shell = platform::shell;

class ShellTest : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    open_shell();
  }
  void TearDown() override { shell_.reset(); }

  void open_shell() {
    auto opened = shell::Shell::open();
    ASSERT_TRUE(opened.has_value()) << shell::shell_error_text(opened.error());
    shell_ = std::move(*opened);
  }

  // The events the shell reports until one matches, at most `limit` long (by default far longer
  // than a busy machine takes); every event seen is kept in seen_.
  std::optional<shell::Event> wait_for(std::function<bool(shell::Event const&)> match,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      shell::Event event = shell::wait_event(*shell_, deadline);
      if (event.kind == shell::EventKind::Deadline) break;
      bool const hit = match(event);
      seen_.push_back(event.kind);
      if (hit) return event;
    }
    return std::nullopt;
  }

  // The shell's events taken until `done` holds, at most `limit` long; whether it does.
  bool events_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      (void)shell::wait_event(*shell_, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    return true;
  }

  // Every event for a while.
  std::vector<shell::Event> drain(std::chrono::milliseconds limit) {
    std::vector<shell::Event> events;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      shell::Event event = shell::wait_event(*shell_, deadline);
      if (event.kind == shell::EventKind::Deadline) return events;
      events.push_back(std::move(event));
    }
  }

  // Where a window of the shell is on the screen.
  std::pair<int, int> screen_position(shell::Window const& window) {
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(x_.display, static_cast<Window>(window.native_id()), DefaultRootWindow(x_.display), 0, 0, &x,
                          &y, &child);
    return {x, y};
  }

  void click(int root_x, int root_y, unsigned button) {
    XTestFakeMotionEvent(x_.display, -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(x_.display, button, True, CurrentTime);
    XTestFakeButtonEvent(x_.display, button, False, CurrentTime);
    XSync(x_.display, False);
  }

  Window focus() {
    Window focused = None;
    int revert = 0;
    XGetInputFocus(x_.display, &focused, &revert);
    return focused;
  }

  ScopedEnv no_scale_{shell::SCALE_OVERRIDE_VARIABLE, std::nullopt};
  ScopedEnv no_dark_{shell::DARK_OVERRIDE_VARIABLE, std::nullopt};
  ScopedEnv no_gtk_theme_{"GTK_THEME", std::nullopt};
  std::unique_ptr<shell::Shell> shell_;
  std::vector<shell::EventKind> seen_;
};

}  // namespace kelvane::support
