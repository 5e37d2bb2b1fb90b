// The desktop program on an X server where the owner's hand can be told from a program's: Xephyr
// inside the test's Xvfb (support::NestedServer). The owner presses through the outer server,
// which reaches the program through Xephyr's own devices; an agent of the owner's session
// presses inside, through XTEST in its core form or its device form (in the name of Xephyr's own
// mouse, which makes its press field for field the mouse's). The App's Unix clock is the
// test's, so the time a control must have stood before it takes a press passes when the test
// says.
#pragma once
#include "desktop_fixture.hpp"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_syswm.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <span>
#include <thread>

#include "kelvane/support/clock.hpp"
#include "kelvane/support/device_input.hpp"
#include "kelvane/support/record_attacks.hpp"
#include "kelvane/support/selection_clients.hpp"

namespace kelvane::main::apptest {

enum class Hand {
  Person,      // the owner's own mouse
  Xtest,       // a program, through the XTEST pointer every program can use
  DeviceForm,  // a program, through XTEST in the name of the owner's mouse
};

inline char const* hand_name(Hand hand) {
  switch (hand) {
    case Hand::Person: return "the owner's mouse";
    case Hand::Xtest: return "XTEST";
    case Hand::DeviceForm: return "XTEST in the mouse's name";
  }
  return "";
}

class NestedDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!support::NestedServer::installed()) GTEST_SKIP() << "Xephyr is not installed (Debian package xserver-xephyr)";
    std::string why_not;
    nested_ = support::NestedServer::start(*server_, why_not, "1200x800", xephyr_options());
    ASSERT_TRUE(nested_) << why_not;
    set_env("DISPLAY", nested_->display_name());
    agent_ = XOpenDisplay(nullptr);
    ASSERT_NE(agent_, nullptr);
  }
  // More options of the nested server's command line, for a test that needs them.
  virtual std::vector<std::string> xephyr_options() const { return {}; }

  void TearDown() override {
    DesktopTest::TearDown();
    if (agent_ != nullptr) XCloseDisplay(agent_);
    agent_ = nullptr;
  }

  StartOptions nested_options() {
    StartOptions options = default_options();
    options.services.clock = clock_.clock();
    return options;
  }

  // The owner looks at the window for a moment: what it shows has stood long enough to be
  // pressed. The controls arm by the App's clock, which the test moves; the screen's history
  // counts by the X server's own clock up to the press, as the owner's eyes do, so the moment
  // passes on the screen too: until the watch has seen the cards as drawn for the arming time,
  // or, where it finds something else over them, for as long as that time takes.
  void look_for_a_moment() {
    drawn();  // what the window is to show is drawn first
    clock_.now_ms += 1000;
    settle();
    stood_on_the_screen(*app_->main_window);
  }
  void stood_on_the_screen(shell::Window const& window) {
    auto const from = std::chrono::steady_clock::now();
    pump_until(
        [&] {
          shell::ScreenHistory const seen = shell::screen_history(*app_->shell, window);
          if (!seen.watched) return true;
          if (seen.now == shell::Seen::AsDrawn) return seen.shown_ms >= ui::ARMING_MS;
          return std::chrono::steady_clock::now() - from >= std::chrono::milliseconds(ui::ARMING_MS);
        },
        20s);
  }

  // Waits until the window shows what the latest input made of it.
  void drawn() {
    // Every event the server made before now reaches SDL2 after this round trip, and the App
    // takes what has come before the test waits for a frame: a window shown again arms the
    // controls anew, and must do so before the test lets its clock run. Events may keep coming
    // (a compositing manager's), so it takes those there are, a bounded number of times.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(app_->main_window->sdl(), &info) == SDL_TRUE) XSync(info.info.x11.display, False);
    SDL_PumpEvents();
    for (int round = 0; round < 64 && SDL_HasEvents(SDL_FIRSTEVENT, SDL_USEREVENT - 1) == SDL_TRUE; ++round) {
      if (pump(*app_, std::chrono::steady_clock::now()) == LoopControl::Exit) break;
      SDL_PumpEvents();
    }
    // A window of the test's that came, went or moved over ours arms the controls anew, as the
    // App finds at its next look or press; the test waits from there, for the frame they arm
    // from (until one is drawn, they wait from whenever the next one is).
    if (auto how = shell::cover_changed_now(*app_->shell, *app_->main_window)) {
      ui().rearm_controls(rearmed_of(*how));
      app_->main_input_since_frame = true;
      request_main_repaint(*app_);
    }
    settle();
    EXPECT_TRUE(pump_until([&] { return !app_->main_input_since_frame; }, 20s)) << "the window was not drawn";
    // The watch of the screen has read the window since, so the time the test lets pass counts
    // from what the screen shows now. A round of the watch under way now may have read the
    // server's reports (of the pointer's pictures, say) before the latest input made them: the
    // round after it began after now, and took them all.
    auto history = [&] { return shell::screen_history(*app_->shell, *app_->main_window); };
    uint64_t const readings = history().readings;
    EXPECT_TRUE(pump_until([&] { return !history().watched || history().readings > readings + 1; }, 20s))
        << "the screen was not read";
  }

  // Waits until the toast says this; false when it never does.
  bool toast_says(std::string_view text) {
    return pump_until([&] { return ui().toast.as_str() == text; }, 20s);
  }

  // The point of the nested screen at the middle of a rectangle of a window of ours (logical
  // units of that window).
  std::pair<int, int> screen_point(shell::Window const& window, int32_t x, int32_t y, uint8_t zoom) {
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(agent_, static_cast<::Window>(window.native_id()), DefaultRootWindow(agent_), x * zoom / 4,
                          y * zoom / 4, &root_x, &root_y, &child);
    return {root_x, root_y};
  }

  // A press and release at a point of the nested screen. The owner's hand moves the pointer
  // there from well outside the control, a while after whatever a program did last (a program's
  // fake press or move counts as the program's for half a second after it); a program moves it
  // there its own way.
  void press_at(Hand hand, std::pair<int, int> at) {
    auto [x, y] = at;
    switch (hand) {
      case Hand::Person:
        // The App runs meanwhile, as the desktop does: a desktop that does not watch its screen
        // for a while starts its controls' arming over.
        pump_for(std::chrono::milliseconds(600));
        nested_->move_to(x - 120, y - 70);
        nested_->move_to(x - 4, y - 3);
        nested_->move_to(x, y);
        nested_->click();
        break;
      case Hand::Xtest:
        XTestFakeMotionEvent(agent_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(agent_, 1, True, CurrentTime);
        XTestFakeButtonEvent(agent_, 1, False, CurrentTime);
        break;
      case Hand::DeviceForm:
        ASSERT_TRUE(support::device_move(agent_, x, y)) << "Xephyr has no mouse of its own";
        ASSERT_TRUE(support::device_click(agent_, 1));
        break;
    }
    XSync(agent_, False);
    settle();
  }

  // A press on the middle of the action's region of the main window.
  // The toast is cleared first, so that a refusal the press brings can be waited for.
  void press(Hand hand, ui::ActionKind kind, std::optional<uint8_t> first_byte = std::nullopt) {
    drawn();
    auto rect = region_of(kind, first_byte);
    ASSERT_TRUE(rect.has_value()) << "no region for action " << int(kind) << " on screen " << int(ui().screen)
                                  << ", page " << int(ui().page) << ", item selected " << ui().selected_present
                                  << ", regions " << ui().hit_count << ", toast " << ui().toast.as_str();
    ui().toast.clear();
    press_at(hand, screen_point(*app_->main_window, rect->x + rect->w / 2, rect->y + rect->h / 2, app_->zoom));
  }

  // The owner looks at the control a moment, presses it (press_once), and waits for what the
  // press does. A window that comes, goes or is drawn again over Kelvane's a moment late (a window
  // manager framing it, an Expose after a picture over it went) makes the control wait its time
  // again, and the press is refused with the sentence that asks the owner to select it again (as
  // it is where a machine too busy kept the watch of the screen from checking it); the owner then
  // does as told.
  template <class Press, class Done>
  bool presses_until(Press&& press_once, Done&& done) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      // The refusal before goes first: the toast stands in the card, and the card must stand as
      // drawn without it for the moment the owner looks.
      ui().toast.clear();
      ready_to_press();
      press_once();
      if (testing::Test::HasFatalFailure()) return false;
      if (!pump_until([&] { return done() || asks_to_wait(ui().toast.as_str()); }, 20s)) return false;
      if (done()) return true;
    }
    return false;
  }
  // A press the test asserts counts, made again once where it was refused only because the screen
  // could not be checked in time: on a loaded machine the watch's look may come later than its
  // bound, and the refusal says so truthfully; the owner's next press must count. Where what the
  // test itself did a moment before (within two seconds) is what a refusal tells in place of the
  // looks that missed since, `also_true` names those texts. Any other refusal, one that blames a
  // program or a window that did nothing above all, fails it. False when neither press counted;
  // the toast then says why.
  template <class Press, class Done>
  bool counts_or_after_unchecked(Press&& press_once, Done&& done, std::span<std::string_view const> also_true = {}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      ui().toast.clear();
      if (attempt > 0) ready_to_press();
      press_once();
      if (testing::Test::HasFatalFailure()) return false;
      pump_until([&] { return done() || (!ui().toast.empty() && !says_copied(ui().toast.as_str())); }, 20s);
      if (done()) return true;
      std::string_view const said = ui().toast.as_str();
      if (!screen_unchecked(said) && std::ranges::find(also_true, said) == also_true.end()) return false;
    }
    return false;
  }

  // The owner clicks where the pointer is, without moving it, until `done`; again only where a
  // machine too busy for the screen's looks to keep up says it could not check the screen.
  template <class Done>
  bool clicks_here_until(Done&& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ui().toast.clear();
      ready_to_press();
      nested_->click();
      pump_until([&] { return done() || !ui().toast.empty(); }, 20s);
      if (done()) return true;
      if (!screen_unchecked(ui().toast.as_str())) return false;
    }
    return false;
  }

  // A press the test expects refused (press_once, which clears what `said` reads), made again
  // while it is refused only because the screen could not be checked, until the refusal is one
  // `expected` takes: true then; false when the press is answered otherwise, or not at all. The
  // watch answers a press with a look of its own, and gives up on one that does not come in time
  // on a machine too busy. Whatever the presses did meanwhile is for the caller to check.
  template <class Press, class Said, class Expected>
  bool refused_after_checks(Press&& press_once, Said&& said, Expected&& expected) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      press_once();
      if (testing::Test::HasFatalFailure()) return false;
      if (!pump_until([&] { return expected(said()) || screen_unchecked(said()); }, 20s)) return false;
      if (expected(said())) return true;
    }
    return false;
  }
  // The same, for a press on a program's picture over the cards of `window`. On a machine too
  // busy, the watch's look at a picture, which compares every row with the frames drawn, may come
  // later than a press waits for it at every press, and each is refused as unchecked: then what
  // the watch's own looks found over the cards, had the press waited for it, is the picture.
  template <class Press, class Said, class Expected>
  bool refused_over_a_picture(shell::Window const& window, Press&& press_once, Said&& said, Expected&& expected) {
    if (refused_after_checks(press_once, said, expected)) return true;
    return screen_unchecked(said()) && watch_finds(window, shell::Seen::DrawnOver);
  }
  // Waits until the watch's latest look over the window's cards found them as `seen`.
  bool watch_finds(shell::Window const& window, shell::Seen seen) {
    return pump_until([&] { return shell::screen_history(*app_->shell, window).now == seen; }, 20s);
  }
  // A press refused as refused_after_checks waits for it, where the toast says this refusal.
  template <class Press>
  bool toast_refuses(Press&& press_once, std::string_view refusal) {
    return refused_after_checks(
        [&] {
          ui().toast.clear();
          press_once();
        },
        [&] { return ui().toast.as_str(); }, [&](std::string_view said) { return said == refusal; });
  }

  // The owner looks at what they are about to press for a moment first.
  virtual void ready_to_press() { look_for_a_moment(); }

  // A refusal that asks the owner to wait a moment and press again: the control or the screen
  // around it changed only just now.
  static bool asks_to_wait(std::string_view toast) {
    return toast == NOT_ARMED_TEXT || toast.find("just now") != std::string_view::npos || screen_unchecked(toast);
  }
  // A refusal that says only that the watch of the screen could not check it in time (at a press,
  // at keys, on the bar): its look at the press did not come soon enough, or the looks did not
  // cover the time before. A machine too busy says so, whatever a program did; the owner presses
  // again.
  static bool screen_unchecked(std::string_view said) {
    for (std::string_view const busy : {"could not check the screen just now", "could not read the screen back",
                                        "could not read back what the screen shows"})
      if (said.find(busy) != std::string_view::npos) return true;
    return false;
  }
  // The note a copy shows: what it copied ("Copied.", "Password copied."), and when the clipboard
  // is cleared again. The clipboard's own thread takes the selection in its own time after it.
  static bool says_copied(std::string_view toast) {
    return toast.starts_with("Copied.") || toast.find(" copied.") != std::string_view::npos;
  }
  static constexpr std::string_view NOT_ARMED_TEXT =
      "This button has only just appeared. Wait a moment, then select it again.";

  // Whether another program reading the clipboard now finds exactly this text.
  bool clipboard_holds(std::string_view text) {
    return support::another_process_reads_clipboard(text, [&] { pump_for(20ms); });
  }

  // Starts at the real time: the agents' signed calls carry the real time, which the App checks
  // against its own.
  support::FakeClock clock_{std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()};
  std::unique_ptr<support::NestedServer> nested_;
  Display* agent_ = nullptr;  // an agent's program in the owner's session
};

}  // namespace kelvane::main::apptest
