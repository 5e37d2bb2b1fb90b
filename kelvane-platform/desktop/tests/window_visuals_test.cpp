// Every window of ours is made with a TrueColor visual, whatever the server's default: a
// DirectColor visual shows its pixels through a colormap any client may write, so a program could
// change what the owner sees while every reading of our pixels stayed the same. Xvfb offers
// DirectColor visuals beside TrueColor ones at 24 bits, and is started here with each as its
// default (-cc 4, -cc 5).
#include <gtest/gtest.h>

#include "kelvane/platform/shell/bar_window.hpp"
#include "kelvane/platform/shell/popup.hpp"
#include "kelvane/platform/shell/tray_icon.hpp"
#include "kelvane/support/test_tray_manager.hpp"
#include "shell_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvane::support {
namespace {

// The class of the visual a window was made with, as another client reads it; -1 when the
// window cannot be read.
int visual_class(Display* display, uint64_t window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, static_cast<::Window>(window), &attributes) == 0 || attributes.visual == nullptr)
    return -1;
  return attributes.visual->c_class;
}

uint32_t const RED_ICON[] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};

TEST(WindowVisuals, EveryWindowOfOursIsTrueColorWhateverTheDefault) {
  if (!XServer::installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X11 tests need it";
  struct Case {
    char const* default_class;
    int expected_default;
  } const cases[] = {
      {"4", TrueColor},    // the usual default: SDL2 left to itself still picks DirectColor
      {"5", DirectColor},  // a server whose default visual is DirectColor
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string("-cc ") + c.default_class);
    std::string why_not;
    auto server = XServer::start(why_not, "640x480", {"-cc", c.default_class});
    ASSERT_TRUE(server) << why_not;
    TestDisplay reader;
    ASSERT_TRUE(reader.open());
    ASSERT_EQ(DefaultVisual(reader.display, DefaultScreen(reader.display))->c_class, c.expected_default)
        << "the server did not take the default visual asked for";

    auto opened = shell::Shell::open();
    ASSERT_TRUE(opened.has_value()) << shell::shell_error_text(opened.error());
    std::unique_ptr<shell::Shell> const opened_shell = std::move(*opened);
    {
      shell::WindowSpec spec;
      spec.title = "Kelvane";
      spec.logical_size = {320, 240};
      auto main_window = shell::create_window(*opened_shell, spec);
      ASSERT_TRUE(main_window.has_value());
      auto bar = shell::create_bar_window(*opened_shell, "Kelvane bar", {200, 40});
      ASSERT_TRUE(bar.has_value());
      auto popup = shell::open_popup(*opened_shell, {100, 100}, {120, 80});
      ASSERT_TRUE(popup.has_value());
      TestTrayManager tray(400, 10);
      auto icon = shell::TrayIcon::start({"Kelvane", {2, 2, RED_ICON}, {}, std::chrono::seconds(30)});
      ASSERT_TRUE(icon.has_value());

      EXPECT_EQ(visual_class(reader.display, main_window->native_id()), TrueColor) << "the main window";
      EXPECT_EQ(visual_class(reader.display, bar->native_id()), TrueColor) << "the bar window";
      EXPECT_EQ(visual_class(reader.display, popup->native_id()), TrueColor) << "a popup";
      EXPECT_EQ(visual_class(reader.display, (*icon)->native_window()), TrueColor) << "the tray icon";
    }
  }
}

}  // namespace
}  // namespace kelvane::support
