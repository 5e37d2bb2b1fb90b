// The notification icon of the running App with a small tray manager on the test's X server:
// the icon docks (and only then counts as added), a restarted tray docks it once more, and the
// icon's clicks and its menu's Open, Lock, Stop all agent access and Quit reach the App, and
// keeping running hides the window to the icon.

#include "desktop_fixture.hpp"
#include <X11/extensions/XTest.h>
#include "kelvane/support/test_iconifier.hpp"
#include "kelvane/support/test_tray_manager.hpp"

namespace kelvane::main::apptest {
namespace {

class Tray : public DesktopTest {
 protected:
  // The main window at the top left, clear of the tray in the bottom right corner.
  void start_with_tray() {
    start_app(with_tray());
    shell::move_window(*app_->main_window, 0, 0);
    settle();
  }

  StartOptions with_tray() {
    StartOptions options = default_options();
    options.tray_dock_wait = 30s;  // ends once docked; room for a tray on a busy machine
    return options;
  }

  void press(int x, int y, unsigned button) {
    XTestFakeMotionEvent(x_.display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(x_.display, button, True, CurrentTime);
    XTestFakeButtonEvent(x_.display, button, False, CurrentTime);
    XSync(x_.display, False);
  }

  // Opens the menu with a right click on the icon and chooses the row.
  void choose(support::TestTrayManager const& tray, int row) {
    auto [ix, iy] = tray.icon_middle();
    press(ix, iy, 3);
    ASSERT_TRUE(pump_until([&] { return app_->menu_window.has_value(); }, 5s));
    settle();
    int x = 0;
    int y = 0;
    ::Window child = None;
    XTranslateCoordinates(x_.display, static_cast<::Window>(app_->menu_window->native_id()), DefaultRootWindow(x_.display),
                          0, 0, &x, &y, &child);
    int const rows[] = {4 + 16, 4 + 32 + 16, 4 + 64 + 16, 4 + 96 + 9 + 16};  // the middle of each row
    press(x + 60, y + rows[row], 1);
    ASSERT_TRUE(pump_until([&] { return !app_->menu_window.has_value(); }, 5s));
  }
};

TEST_F(Tray, WithoutATrayThereIsNoIcon) {
  start_app(with_tray());
  EXPECT_FALSE(app_->tray_icon);
}

// The tests run from the build folder, where the program never registers itself to start at
// sign-in: the settings are told so.
TEST_F(Tray, ABuildFolderCopyShowsItWillNotStartAtSignIn) {
  start_app(with_tray());
  EXPECT_EQ(app_->ui->sign_in_start, ui::SignInStart::BuildFolder);
}

TEST_F(Tray, TheIconDocksAndARestartedTrayDocksItOnce) {
  auto first = std::make_unique<support::TestTrayManager>(1150, 750);
  start_with_tray();
  EXPECT_TRUE(app_->tray_icon);
  EXPECT_EQ(first->dock_requests(), 1);
  first.reset();  // the desktop's tray restarts
  support::TestTrayManager second(1150, 750);
  ASSERT_TRUE(pump_until([&] { return second.children().size() == 1; }, 5s));
  pump_for(300ms);
  EXPECT_EQ(second.dock_requests(), 1);
  // The icon in the new tray still reaches the App.
  shell::hide_window(*app_->main_window);
  settle();
  auto [ix, iy] = second.icon_middle();
  press(ix, iy, 1);
  EXPECT_TRUE(pump_until([&] { return shell::is_visible(*app_->main_window); }, 5s));
}

TEST_F(Tray, TheMenusCommands) {
  support::TestTrayManager tray(1150, 750);
  start_with_tray();
  ASSERT_TRUE(app_->tray_icon);

  shell::hide_window(*app_->main_window);
  settle();
  choose(tray, 0);  // Open Kelvane
  settle();
  EXPECT_TRUE(shell::is_visible(*app_->main_window));

  type("owner@example.com");
  key(ui::KeyCode::Tab);
  type("a password being typed");
  choose(tray, 1);  // Lock: whatever was typed is wiped
  EXPECT_TRUE(ui().password.empty());

  choose(tray, 2);  // Stop all agent access
  EXPECT_EQ(ui().toast.as_str(), AGENT_ACCESS_STOPPED_TEXT);

  choose(tray, 3);  // Quit Kelvane: the icon goes before the loop ends
  EXPECT_TRUE(app_->quit);
  EXPECT_EQ(pump(*app_, std::chrono::steady_clock::now() + 1s), LoopControl::Exit);
  XSync(x_.display, False);
  EXPECT_TRUE(tray.children().empty());
}

// With a tray, keeping running hides the window to its icon, as the close texts say; nothing is
// minimised.
TEST_F(Tray, KeepRunningHidesTheWindowToTheIcon) {
  support::TestTrayManager tray(1150, 750);
  support::TestIconifier iconifier;
  start_with_tray();
  ASSERT_TRUE(app_->tray_icon);
  EXPECT_TRUE(ui().tray_icon);
  perform(*app_, ui::effect(ui::EffectCode::HideToTray));
  EXPECT_FALSE(app_->quit);
  EXPECT_TRUE(pump_until([&] { return !shell::is_visible(*app_->main_window); }, 5s));
  pump_for(300ms);
  EXPECT_TRUE(iconifier.iconified().empty());
}

TEST_F(Tray, ALeftClickOpensTheWindow) {
  support::TestTrayManager tray(1150, 750);
  start_with_tray();
  shell::hide_window(*app_->main_window);
  settle();
  auto [ix, iy] = tray.icon_middle();
  press(ix, iy, 1);
  EXPECT_TRUE(pump_until([&] { return shell::is_visible(*app_->main_window); }, 5s));
}

}  // namespace
}  // namespace kelvane::main::apptest
