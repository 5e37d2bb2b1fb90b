#include "kelvane/platform/shell/tray_icon.hpp"

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "kelvane/support/xvfb.hpp"
#include "kelvane/support/test_tray_manager.hpp"

namespace kelvane::support {
namespace {

namespace shell = platform::shell;
using shell::TrayClickKind;

// The clicks the tray reports, gathered from its thread.
struct Clicks {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<shell::TrayClick> seen;

  static void take(void* context, shell::TrayClick click) {
    auto& self = *static_cast<Clicks*>(context);
    {
      std::lock_guard lock(self.mutex);
      self.seen.push_back(click);
    }
    self.arrived.notify_all();
  }
  std::vector<shell::TrayClick> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= count; });
    // A moment more, so a click too many would show.
    arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return seen.size() > count; });
    return std::exchange(seen, {});
  }
};

// A 2 x 2 icon, opaque red.
uint32_t const RED_ICON[] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};

class TrayTest : public XServerTest {
 protected:
  // The dock wait ends as soon as the tray has docked the icon; its length is room for a tray
  // on a machine running several times its core count.
  shell::TrayOptions options(std::chrono::milliseconds dock_wait = std::chrono::seconds(30)) {
    return {"Kelvane", {2, 2, RED_ICON}, {&Clicks::take, &clicks_}, dock_wait};
  }

  std::unique_ptr<shell::TrayIcon> start(std::chrono::milliseconds dock_wait = std::chrono::seconds(30)) {
    auto started = shell::TrayIcon::start(options(dock_wait));
    EXPECT_TRUE(started.has_value());
    return started ? std::move(*started) : nullptr;
  }

  Window parent_of(uint64_t window) {
    Window root = None;
    Window parent = None;
    Window* kids = nullptr;
    unsigned count = 0;
    XQueryTree(x_.display, static_cast<Window>(window), &root, &parent, &kids, &count);
    if (kids != nullptr) XFree(kids);
    return parent;
  }

  bool mapped(uint64_t window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_.display, static_cast<Window>(window), &attributes);
    return attributes.map_state != IsUnmapped;
  }

  // Polls a condition for up to three seconds.
  template <class Condition>
  bool eventually(Condition&& condition) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  void click(std::pair<int, int> at, unsigned button) {
    XTestFakeMotionEvent(x_.display, -1, at.first, at.second, CurrentTime);
    XTestFakeButtonEvent(x_.display, button, True, CurrentTime);
    XTestFakeButtonEvent(x_.display, button, False, CurrentTime);
    XSync(x_.display, False);
  }

  Clicks clicks_;
};

TEST_F(TrayTest, DocksWithTheRunningTrayAndDrawsItsIcon) {
  TestTrayManager tray(400, 10);
  auto icon = start();
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->icon_added());
  EXPECT_TRUE(icon->docked());
  EXPECT_EQ(tray.dock_requests(), 1);
  EXPECT_EQ(parent_of(icon->native_window()), tray.window());
  ASSERT_TRUE(eventually([&] { return mapped(icon->native_window()); }));

  // The icon, scaled to the 24 x 24 the tray gave it, in its own colour.
  ASSERT_TRUE(eventually([&] {
    XImage* image = XGetImage(x_.display, static_cast<Window>(icon->native_window()), 12, 12, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    unsigned long const pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel == 0xFF0000;
  }));
}

TEST_F(TrayTest, WithoutATrayNothingPretends) {
  // A dock wait long enough that waiting it out, on any machine, shows: there is no tray to wait for.
  auto const started = std::chrono::steady_clock::now();
  auto icon = start(std::chrono::seconds(60));
  ASSERT_TRUE(icon);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(icon->icon_added());
  EXPECT_FALSE(icon->docked());
  EXPECT_FALSE(mapped(icon->native_window()));  // no stray window on the screen

  // A tray that starts later announces itself, and the icon docks there.
  TestTrayManager tray(400, 10);
  EXPECT_TRUE(eventually([&] { return icon->docked(); }));
  EXPECT_EQ(tray.dock_requests(), 1);
  EXPECT_FALSE(icon->icon_added());  // what start found stays what it found
}

// The restarted tray's window gets the old one's id on this server. Started at once, the new
// tray is often asked before the icon has read the old window's end, which must then not count
// as the new tray's.
TEST_F(TrayTest, ANewTrayDocksTheIconOnce) {
  for (bool const at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "the new tray starts at once" : "the new tray starts once the icon lost the old one");
    auto first = std::make_unique<TestTrayManager>(400, 10);
    auto icon = start();
    ASSERT_TRUE(icon && icon->icon_added());
    first.reset();  // the desktop's tray restarts
    if (!at_once) {
      ASSERT_TRUE(eventually([&] { return !icon->docked(); }));
    }

    TestTrayManager second(300, 100);
    ASSERT_TRUE(eventually([&] { return parent_of(icon->native_window()) == second.window(); }));
    // The tray reparents the icon before the icon's own thread hears of it.
    EXPECT_TRUE(eventually([&] { return icon->docked(); }));
    EXPECT_EQ(second.dock_requests(), 1);
    second.announce();  // the same tray announcing itself again asks nothing new of the icon
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(second.dock_requests(), 1);
  }
}

TEST_F(TrayTest, ATrayThatReplacesAnotherGetsTheIcon) {
  TestTrayManager first(400, 10);
  auto icon = start();
  ASSERT_TRUE(icon && icon->icon_added());
  // The new tray takes the selection while the old one still runs; the old one gives its icons
  // back to the root when it notices, which may be after the new one docked ours.
  TestTrayManager second(300, 100);
  EXPECT_TRUE(eventually([&] { return parent_of(icon->native_window()) == second.window() && icon->docked(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(parent_of(icon->native_window()), second.window());
  EXPECT_EQ(first.dock_requests(), 1);
  EXPECT_GE(second.dock_requests(), 1);
  EXPECT_LE(second.dock_requests(), 2);
}

TEST_F(TrayTest, ATrayThatEndsTakesNothingAlong) {
  auto tray = std::make_unique<TestTrayManager>(400, 10);
  auto icon = start();
  ASSERT_TRUE(icon && icon->icon_added());
  tray.reset();
  EXPECT_TRUE(eventually([&] { return !icon->docked(); }));
  // Handed back to the root by the server, and kept off the screen.
  EXPECT_TRUE(eventually([&] { return parent_of(icon->native_window()) == DefaultRootWindow(x_.display); }));
  EXPECT_TRUE(eventually([&] { return !mapped(icon->native_window()); }));
}

TEST_F(TrayTest, ClicksReachTheHandlerWithThePointer) {
  TestTrayManager tray(400, 10);
  auto icon = start();
  ASSERT_TRUE(icon && icon->icon_added());
  ASSERT_TRUE(eventually([&] { return mapped(icon->native_window()); }));
  auto const at = tray.icon_middle();
  struct Case {
    char const* why;
    std::vector<unsigned> buttons;
    std::vector<TrayClickKind> expected;
  } const cases[] = {
      {"a left click", {1}, {TrayClickKind::Left}},
      {"a right click", {3}, {TrayClickKind::Right}},
      {"a double click: each release and the double click itself",
       {1, 1},
       {TrayClickKind::Left, TrayClickKind::Double, TrayClickKind::Left}},
      {"the middle button", {2}, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    for (unsigned button : c.buttons) click(at, button);
    auto const seen = clicks_.wait_for(c.expected.size());
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].kind, c.expected[i]);
      EXPECT_EQ(std::make_pair(seen[i].x, seen[i].y), at);
    }
    std::this_thread::sleep_for(shell::TRAY_DOUBLE_CLICK_TIME);  // the next case starts afresh
  }
}

TEST_F(TrayTest, RemovedOnQuit) {
  TestTrayManager tray(400, 10);
  auto icon = start();
  ASSERT_TRUE(icon && icon->icon_added());
  EXPECT_EQ(tray.children().size(), 1u);
  icon->remove();
  EXPECT_FALSE(icon->docked());
  EXPECT_TRUE(eventually([&] { return tray.children().empty(); }));
  icon->remove();  // a second time does nothing
}

TEST(TrayWithoutDisplay, StartFails) {
  ScopedEnv no_display("DISPLAY", ":9999");
  auto started = shell::TrayIcon::start({"Kelvane", {}, {nullptr, nullptr}, std::chrono::milliseconds(10)});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), shell::TrayError::NoDisplay);
}

}  // namespace
}  // namespace kelvane::support
