#include "kelvane/platform/shell/popup.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "kelvane/platform/shell/presenter.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

using shell::EventKind;
using Popups = ShellTest;

bool pointer_grabbable(Display* d) {
  int const result = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                  None, CurrentTime);
  if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  return result == GrabSuccess;
}

TEST_F(Popups, OpenWhereAskedAndDrawnLikeAnyWindow) {
  auto popup = shell::open_popup(*shell_, {200, 150}, {120, 80});
  ASSERT_TRUE(popup.has_value());
  EXPECT_EQ(popup->role(), shell::WindowRole::Popup);
  EXPECT_TRUE(shell::popup_is_open(*popup));
  EXPECT_EQ(screen_position(*popup), std::make_pair(200, 150));
  XWindowAttributes attributes{};
  XGetWindowAttributes(x_.display, static_cast<Window>(popup->native_id()), &attributes);
  EXPECT_TRUE(attributes.override_redirect);  // the window manager leaves it alone
  EXPECT_FALSE(pointer_grabbable(x_.display));  // it holds the pointer
  auto surface = shell::create_surface(*popup);
  ASSERT_TRUE(surface.has_value());
  ASSERT_TRUE(shell::resize_surface(*surface, {120, 80}).has_value());
  EXPECT_TRUE(shell::present(*surface).has_value());
}

TEST_F(Popups, AClickInsideIsTheDesktopsToHandle) {
  auto popup = shell::open_popup(*shell_, {200, 150}, {120, 80});
  ASSERT_TRUE(popup.has_value());
  click(200 + 10, 150 + 30, 1);
  auto pressed = wait_for([](shell::Event const& e) { return e.kind == EventKind::ButtonPressed; });
  ASSERT_TRUE(pressed.has_value());
  EXPECT_EQ(pressed->window, popup->id());
  EXPECT_EQ(std::make_pair(pressed->x, pressed->y), std::make_pair(10, 30));
  EXPECT_TRUE(shell::popup_is_open(*popup));
  shell::close_popup(*popup);
  EXPECT_FALSE(shell::popup_is_open(*popup));
  EXPECT_TRUE(pointer_grabbable(x_.display));  // given back
}

TEST_F(Popups, AClickOutsideOrEscapeClosesIt) {
  auto main_window = shell::create_window(*shell_, {.title = "main", .logical_size = {100, 100}});
  ASSERT_TRUE(main_window.has_value());
  drain(std::chrono::milliseconds(100));
  struct Case {
    char const* why;
    std::function<void()> act;
  } const cases[] = {
      {"a click on the bare screen", [&] { click(600, 400, 1); }},
      {"a right click on the bare screen", [&] { click(5, 470, 3); }},
      {"a click in the program's own main window", [&] {
         auto const [x, y] = screen_position(*main_window);
         click(x + 50, y + 50, 1);
       }},
      {"Escape", [&] {
         KeyCode const escape = XKeysymToKeycode(x_.display, XK_Escape);
         XTestFakeKeyEvent(x_.display, escape, True, CurrentTime);
         XTestFakeKeyEvent(x_.display, escape, False, CurrentTime);
         XSync(x_.display, False);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto popup = shell::open_popup(*shell_, {200, 150}, {120, 80});
    ASSERT_TRUE(popup.has_value());
    c.act();
    std::vector<shell::Event> about_popup;
    auto closed = wait_for([&](shell::Event const& e) {
      bool const input = e.kind == EventKind::ButtonPressed || e.kind == EventKind::ButtonReleased ||
                         e.kind == EventKind::KeyPressed;
      if (e.window == popup->id() && input)
        ADD_FAILURE() << "the click or key that closed the popup reached the desktop as its input";
      return e.kind == EventKind::PopupClosed;
    });
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->window, popup->id());
    EXPECT_FALSE(shell::popup_is_open(*popup));
    EXPECT_TRUE(pointer_grabbable(x_.display));
    drain(std::chrono::milliseconds(50));
  }
}

TEST_F(Popups, AGrabAnotherProgramHoldsIsReported) {
  ASSERT_EQ(XGrabPointer(x_.display, DefaultRootWindow(x_.display), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(x_.display, False);
  auto popup = shell::open_popup(*shell_, {200, 150}, {120, 80});
  ASSERT_FALSE(popup.has_value());
  EXPECT_EQ(popup.error(), shell::ShellError::GrabFailed);
  XUngrabPointer(x_.display, CurrentTime);
  XSync(x_.display, False);
}

}  // namespace
}  // namespace kelvane::support
