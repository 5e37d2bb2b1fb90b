// The screen routines and the desktop shell share the process's one X error trap. Each used to
// install its own, passing unknown errors to "the previous handler": opened in the order
// shell, screen routine, shell again, each one's previous was the other, and the first error
// on a connection neither knew went round between them until the stack overflowed.
#include <gtest/gtest.h>

#include <atomic>

#include <X11/Xatom.h>

#include "kelvane/platform/x11.hpp"
#include "kelvane/screen/window.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {
namespace {

std::atomic<int> errors_passed_on{0};
int count_passed_on(Display*, XErrorEvent*) {
  ++errors_passed_on;
  return 0;
}
// In place before main, as Xlib's own is in the program (which would end this test program).
[[maybe_unused]] XErrorHandler const handler_at_start = XSetErrorHandler(count_passed_on);

using X11Errors = XServerTest;

TEST_F(X11Errors, ShellThenScreenThenShellPassOnAForeignErrorOnce) {
  errors_passed_on = 0;
  auto shell = platform::x11::Connection::open();  // the shell's queries
  ASSERT_TRUE(shell);
  Window gone = 0;
  {
    TestWindow window(x_.display, 0, 0, 50, 50, "soon gone");
    window.activate();
    gone = window.id();
  }
  // A screen routine on a window that has gone: its own errors stay its own.
  auto const info = screen::foreground_window();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->window.id, gone);
  auto tray = platform::x11::Connection::open();  // a restarted tray
  ASSERT_TRUE(tray);
  EXPECT_EQ(errors_passed_on, 0);

  // An error on the test's own connection, which none of them opened.
  XChangeProperty(x_.display, 0x1, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<unsigned char const*>("x"), 1);
  XSync(x_.display, False);
  EXPECT_EQ(errors_passed_on, 1);
  EXPECT_FALSE(shell->sync_failed());
  EXPECT_FALSE(tray->sync_failed());
}

}  // namespace
}  // namespace kelvane::support
