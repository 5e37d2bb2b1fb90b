#include "kelvane/screen/window.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {
namespace {

using ScreenWindow = XServerTest;

TEST_F(ScreenWindow, ReadsTheActiveWindow) {
  TestWindow window(x_.display, 10, 10, 120, 80, "Sign in – Example");
  window.activate();
  auto const info = screen::foreground_window();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->window.id, window.id());
  EXPECT_EQ(info->process_id, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(info->title, "Sign in – Example");
  EXPECT_EQ(info->class_name, "KelvaneTest");
}

TEST_F(ScreenWindow, FollowsTheActiveWindow) {
  TestWindow first(x_.display, 0, 0, 60, 60, "first");
  TestWindow second(x_.display, 100, 0, 60, 60, "second", std::nullopt);
  first.activate();
  EXPECT_EQ(screen::foreground_window()->title, "first");
  second.activate();
  auto const info = screen::foreground_window();
  EXPECT_EQ(info->title, "second");
  EXPECT_EQ(info->process_id, 0u);  // a window that names no process
}

TEST_F(ScreenWindow, NothingInFront) {
  EXPECT_EQ(screen::foreground_window(), std::nullopt);  // no window manager ever set it
  TestWindow::set_active_window(x_.display, None);
  EXPECT_EQ(screen::foreground_window(), std::nullopt);
  // A window that has gone: no title or process, but no crash either.
  Window gone = 0;
  {
    TestWindow window(x_.display, 0, 0, 50, 50, "soon gone");
    window.activate();
    gone = window.id();
  }
  auto const info = screen::foreground_window();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->window.id, gone);
  EXPECT_EQ(info->title, "");
  EXPECT_EQ(info->process_id, 0u);
}

TEST_F(ScreenWindow, TitleIsCutAt511Utf16Units) {
  struct Case {
    std::string title;
    std::string expected;
  } const cases[] = {
      {std::string(600, 'a'), std::string(511, 'a')},
      // A character outside the basic plane that would need units 511 and 512: its first
      // surrogate alone is left, which reads as U+FFFD.
      {std::string(510, 'a') + "\U0001F600" + "b", std::string(510, 'a') + "\uFFFD"},
      {std::string(509, 'a') + "\U0001F600" + "b", std::string(509, 'a') + "\U0001F600"},
      {"bad \xFF byte", "bad \uFFFD byte"},
      {"", ""},
  };
  TestWindow window(x_.display, 0, 0, 50, 50, "");
  window.activate();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.title.size());
    window.set_title(c.title);
    EXPECT_EQ(screen::foreground_window()->title, c.expected);
  }
}

TEST_F(ScreenWindow, OldStyleTitle) {
  TestWindow window(x_.display, 0, 0, 50, 50, "");
  XDeleteProperty(x_.display, window.id(), XInternAtom(x_.display, "_NET_WM_NAME", False));
  XStoreName(x_.display, window.id(), "caf\xE9");  // WM_NAME in Latin-1
  window.activate();
  EXPECT_EQ(screen::foreground_window()->title, "café");
}

TEST_F(ScreenWindow, BringToFrontChecksTheResult) {
  TestWindow front(x_.display, 0, 0, 50, 50, "front");
  TestWindow back(x_.display, 60, 0, 50, 50, "back");
  front.activate();
  EXPECT_TRUE(screen::bring_to_front(screen::WindowHandle{front.id()}).has_value());
  // Nothing acts on the request here, so the other window stays behind and says so.
  auto const result = screen::bring_to_front(screen::WindowHandle{back.id()});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), screen::NOT_IN_FRONT);
}

TEST(ScreenProcess, ImagePath) {
  auto const own = screen::process_image_path(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(screen::process_image_path(0), std::nullopt);
  EXPECT_EQ(screen::process_image_path(0x7FFFFFF0u), std::nullopt);  // no such process
  EXPECT_FALSE(screen::is_remote_control_window(static_cast<uint32_t>(::getpid())));
  EXPECT_FALSE(screen::is_remote_control_window(0));
}

TEST(ScreenNoDisplay, EverythingIsAbsent) {
  ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(screen::foreground_window(), std::nullopt);
  EXPECT_EQ(screen::bring_to_front(screen::WindowHandle{1}).error(), screen::NOT_IN_FRONT);
}

}  // namespace
}  // namespace kelvane::support
