#include "kelvane/platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "kelvane/platform/shell/bar_window.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

using Windows = ShellTest;

std::vector<std::string> atom_list(Display* d, Window w, char const* name) {
  std::vector<std::string> out;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, XA_ATOM, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    for (unsigned long i = 0; i < items; ++i) {
      char* atom_name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
      out.emplace_back(atom_name);
      XFree(atom_name);
    }
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool contains(std::vector<std::string> const& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

bool mapped(Display* d, uint64_t window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(d, static_cast<Window>(window), &attributes);
  return attributes.map_state != IsUnmapped;
}

TEST_F(Windows, LogicalSizesBecomePhysicalAtTheScale) {
  shell_.reset();
  ScopedEnv scale(shell::SCALE_OVERRIDE_VARIABLE, "1.5");
  open_shell();
  EXPECT_EQ(shell::scale_factor(*shell_), 1.5);
  auto window = shell::create_window(*shell_, {.title = "Kelvane",
                                               .logical_size = {1120, 740},
                                               .logical_min_size = {900, 600},
                                               .visible = false});
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(shell::client_size(*window), (shell::Size{1680, 1110}));
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(x_.display, static_cast<Window>(window->native_id()), &hints, &supplied), 0);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(1350, 900));

  auto bar = shell::create_bar_window(*shell_, "Kelvane sign-in", {560, 96});
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(shell::client_size(*bar), (shell::Size{840, 144}));
}

TEST_F(Windows, ShownHiddenTitledAndNamedByTheirX11Ids) {
  auto window = shell::create_window(*shell_, {.title = "Kelvane", .logical_size = {300, 200}, .visible = false});
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(shell::is_visible(*window));
  EXPECT_FALSE(mapped(x_.display, window->native_id()));
  shell::show_window(*window);
  EXPECT_TRUE(shell::is_visible(*window));
  EXPECT_TRUE(mapped(x_.display, window->native_id()));
  shell::hide_window(*window);
  EXPECT_FALSE(mapped(x_.display, window->native_id()));

  // The X11 id names the window other programs see, under its title.
  char* name = nullptr;
  ASSERT_NE(XFetchName(x_.display, static_cast<Window>(window->native_id()), &name), 0);
  EXPECT_STREQ(name, "Kelvane");
  XFree(name);
  EXPECT_NE(window->id(), 0u);

  shell::move_window(*window, 40, 50);
  shell::set_client_size(*window, {320, 240});
  EXPECT_EQ(shell::client_size(*window), (shell::Size{320, 240}));
}

// A window unmapped by another client (as a window manager minimises it) comes back when it is
// shown, also before SDL2 has read that it was unmapped and still holds it as shown: here it
// reads no event at all in between.
TEST_F(Windows, ShowingBringsBackAWindowUnmappedBehindSdlsBack) {
  auto window = shell::create_window(*shell_, {.title = "Kelvane", .logical_size = {300, 200}});
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(shell::is_visible(*window));
  XUnmapWindow(x_.display, static_cast<Window>(window->native_id()));
  XSync(x_.display, False);
  ASSERT_FALSE(shell::is_visible(*window));

  shell::show_window(*window);
  EXPECT_TRUE(mapped(x_.display, window->native_id()));
  EXPECT_TRUE(shell::is_visible(*window));
  // Shown again, nothing changes: SDL2 holds it as shown, and so it is.
  shell::show_window(*window);
  EXPECT_TRUE(mapped(x_.display, window->native_id()));
}

TEST_F(Windows, OneShellPerProcessAndNoneWithoutADisplay) {
  auto second = shell::Shell::open();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), shell::ShellError::AlreadyOpen);
  shell_.reset();
  {
    ScopedEnv no_display("DISPLAY", ":9999");
    auto none = shell::Shell::open();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), shell::ShellError::NoDisplay);
  }
  open_shell();  // the failed start left nothing behind
}

TEST_F(Windows, TheScreenSaverAndItsLockStayAllowed) {
  auto window = shell::create_window(*shell_, {.title = "Kelvane", .logical_size = {100, 100}, .visible = true});
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
}

TEST_F(Windows, CaptureExclusionIsNotAvailableOnX11) {
  auto window = shell::create_window(*shell_, {.title = "Kelvane", .logical_size = {100, 100}, .visible = false});
  ASSERT_TRUE(window.has_value());
  auto excluded = shell::set_capture_exclusion(*window, true);
  ASSERT_FALSE(excluded.has_value());
  EXPECT_EQ(excluded.error(), shell::ShellError::NotAvailable);
  EXPECT_TRUE(shell::set_capture_exclusion(*window, false).has_value());
}

TEST_F(Windows, OverridesOfScaleAndTheme) {
  struct Case {
    std::optional<std::string> scale;
    std::optional<std::string> dark;
    double expected_scale;
    bool expected_dark;
  } const cases[] = {
      {std::nullopt, std::nullopt, 1.0, false},
      {"2", "1", 2.0, true},
      {"0.25", "0", 1.0, false},  // out of range: the desktop's own (here none)
  };
  for (auto const& c : cases) {
    shell_.reset();
    ScopedEnv scale(shell::SCALE_OVERRIDE_VARIABLE, c.scale);
    ScopedEnv dark(shell::DARK_OVERRIDE_VARIABLE, c.dark);
    open_shell();
    EXPECT_EQ(shell::scale_factor(*shell_), c.expected_scale);
    EXPECT_EQ(shell::dark_theme(*shell_), c.expected_dark);
  }
  // The resource database of the X server, read at start.
  shell_.reset();
  std::string const resources = "Xft.dpi:\t192\n";
  XChangeProperty(x_.display, DefaultRootWindow(x_.display), XInternAtom(x_.display, "RESOURCE_MANAGER", False),
                  XA_STRING, 8, PropModeReplace, reinterpret_cast<unsigned char const*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(x_.display, False);
  open_shell();
  EXPECT_EQ(shell::scale_factor(*shell_), 2.0);
}

TEST_F(Windows, TheBarTellsTheWindowManagerItNeverTakesTheFocus) {
  auto bar = shell::create_bar_window(*shell_, "Kelvane sign-in", {560, 96});
  ASSERT_TRUE(bar.has_value());
  auto const id = static_cast<Window>(bar->native_id());
  XWMHints* hints = XGetWMHints(x_.display, id);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  auto const protocols = atom_list(x_.display, id, "WM_PROTOCOLS");
  EXPECT_FALSE(contains(protocols, "WM_TAKE_FOCUS"));
  EXPECT_TRUE(contains(protocols, "WM_DELETE_WINDOW"));
  auto const types = atom_list(x_.display, id, "_NET_WM_WINDOW_TYPE");
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
  auto const states = atom_list(x_.display, id, "_NET_WM_STATE");
  EXPECT_TRUE(contains(states, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(contains(states, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_FALSE(mapped(x_.display, bar->native_id()));  // hidden until shown

  XSizeHints size{};
  long supplied = 0;
  XGetWMNormalHints(x_.display, id, &size, &supplied);
  EXPECT_EQ(std::make_pair(size.min_width, size.max_width), std::make_pair(560, 560));  // not resizable
}

TEST_F(Windows, ShowingTheBarLeavesTheFocusWhereItIs) {
  TestWindow sign_in(x_.display, 40, 200, 400, 150, "Sign in - Example");
  sign_in.activate();
  auto bar = shell::create_bar_window(*shell_, "Kelvane sign-in", {560, 96});
  ASSERT_TRUE(bar.has_value());
  ASSERT_EQ(focus(), sign_in.id());

  ASSERT_TRUE(shell::show_bar_near(*shell_, *bar, sign_in.id(), 560, 96));
  drain(std::chrono::milliseconds(200));
  EXPECT_TRUE(mapped(x_.display, bar->native_id()));
  EXPECT_EQ(focus(), sign_in.id());
  // Above its target: centred (clamped at the screen's left edge), 6 pixels above.
  EXPECT_EQ(screen_position(*bar), std::make_pair(0, 200 - 96 - 6));

  shell::raise_window(*bar);
  shell::show_window(*bar);
  drain(std::chrono::milliseconds(100));
  EXPECT_EQ(focus(), sign_in.id());
  shell::hide_window(*bar);
  EXPECT_FALSE(mapped(x_.display, bar->native_id()));

  shell::show_bar_on_primary(*shell_, *bar, 560);
  drain(std::chrono::milliseconds(100));
  EXPECT_EQ(screen_position(*bar), std::make_pair((640 - 560) / 2, 12));
  EXPECT_EQ(focus(), sign_in.id());

  // A target that has gone: the bar stays where it is.
  Window gone = XCreateSimpleWindow(x_.display, DefaultRootWindow(x_.display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(x_.display, gone);
  XSync(x_.display, False);
  EXPECT_FALSE(shell::show_bar_near(*shell_, *bar, gone, 560, 96));
  EXPECT_EQ(screen_position(*bar), std::make_pair((640 - 560) / 2, 12));
}

TEST_F(Windows, RectanglesMonitorsAndTheWorkArea) {
  TestWindow target(x_.display, 100, 200, 300, 100, "target");
  EXPECT_EQ(shell::window_rect(*shell_, target.id()), (shell::Rect{100, 200, 400, 300}));
  // A window manager's frame: left, right, top, bottom.
  long const frame[] = {3, 4, 20, 5};
  XChangeProperty(x_.display, target.id(), XInternAtom(x_.display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char const*>(frame), 4);
  XSync(x_.display, False);
  EXPECT_EQ(shell::window_rect(*shell_, target.id()), (shell::Rect{97, 180, 404, 305}));
  EXPECT_EQ(shell::window_rect(*shell_, 0), std::nullopt);
  EXPECT_EQ(shell::window_rect(*shell_, 0x7FFFFF0), std::nullopt);  // no such window, and no crash

  EXPECT_EQ(shell::monitors(*shell_), (std::vector<shell::Rect>{{0, 0, 640, 480}}));
  EXPECT_EQ(shell::desktop_work_area(*shell_), std::nullopt);
  // Two desktops, the second current, with a panel at its top.
  long const areas[] = {0, 0, 640, 440, 0, 30, 640, 450};
  long const current[] = {1};
  Window const root = DefaultRootWindow(x_.display);
  XChangeProperty(x_.display, root, XInternAtom(x_.display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char const*>(areas), 8);
  XChangeProperty(x_.display, root, XInternAtom(x_.display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char const*>(current), 1);
  XSync(x_.display, False);
  EXPECT_EQ(shell::desktop_work_area(*shell_), (shell::Rect{0, 30, 640, 480}));
}

}  // namespace
}  // namespace kelvane::support
