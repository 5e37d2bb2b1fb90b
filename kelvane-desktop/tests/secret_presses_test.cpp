// The controls that put a secret somewhere a program can read it, in the running App, on an X
// server where the owner's hand can be told from a program's (nested_desktop.hpp): the item's
// Copy and Show buttons, and the sign-in bar's Fill, which types the password into another
// window. A program's press (XTEST, in its core form or in the name of the owner's mouse) leaves
// the clipboard, the screen and the other window without the secret; the owner's press still
// copies and fills. And a program's wheel does not hold the idle lock off.
#include "kelvane/host/vault.hpp"
#include "nested_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <functional>

#include "kelvane/support/drawing_attacks.hpp"
#include "kelvane/support/key_presses.hpp"
#include "kelvane/support/window_manager.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view ITEM_PASSWORD = "pw-Ann-1";
constexpr std::string_view COPY_REFUSED = "A program tried to copy a secret. Only your own mouse or keyboard can copy it.";
constexpr std::string_view KEYS_NOT_ARMED =
    "Kelvane had only just got the keyboard, so these keys did nothing. Press them again.";
constexpr std::string_view FILL_REFUSED = "A program tried to fill this sign-in. Only your own mouse can fill it.";
constexpr std::string_view SHOW_REFUSED = "A program tried to show a secret. Only your own mouse or keyboard can show it.";
constexpr std::string_view DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane did nothing.";
constexpr std::string_view SHAPED = "A program changed the shape of Kelvane's window just now, so Kelvane did nothing.";
constexpr std::string_view KEYS_UNDER_A_WINDOW =
    "Another window covers part of what these keys act on, so Kelvane did nothing.";
constexpr std::string_view FILL_DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane filled nothing.";
constexpr std::string_view POINTER_MOVED =
    "A program moved the pointer here, so Kelvane did nothing. Move it off and back on yourself.";
constexpr std::string_view FILL_POINTER_MOVED =
    "A program moved the pointer here, so Kelvane filled nothing. Move it off Fill and back on yourself.";
constexpr std::string_view COVERED =
    "Another window lies over this button, so Kelvane did nothing. Move that window away first.";
constexpr std::string_view FILL_COVERED = "Another window lies over the bar, so Kelvane filled nothing.";
constexpr std::string_view PRESS_UNCHECKED =
    "Kelvane could not check this press was yours. Move the pointer off and back on, then select it.";
constexpr std::string_view KEYS_UNCHECKED =
    "Kelvane could not check these keys were yours. Let go of them, then press them again.";
constexpr std::string_view FILL_UNCHECKED =
    "Kelvane could not check your click, so it filled nothing. Move the pointer off Fill and back on, then "
    "select Fill.";

class SecretPresses : public NestedDesktopTest {
 protected:
  void TearDown() override {
    target_.reset();  // on the agent's connection, which closes below
    NestedDesktopTest::TearDown();
  }

  // A vault with one sign-in for example.com, made before the start and unlocked in the App,
  // the sign-in selected.
  void start_unlocked() {
    std::filesystem::create_directories(data_dir());
    {
      auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
      ASSERT_TRUE(made.has_value());
      auto item = item::new_item(platform::os_random(), made->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      ASSERT_TRUE(item.has_value());
      item->title.set("Example");
      item->username.set("ann");
      item->password.set(ITEM_PASSWORD);
      item->website.set("https://example.com/login");
      ASSERT_TRUE(made->vault->save_item(std::move(*item)).has_value());
    }
    start_app(nested_options());
    unlock_with(PASSWORD);
    // The list shows the sign-in once the unlocked vault's first frame is drawn.
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::SelectItem).has_value(); }, 30s))
        << "the list never showed the sign-in";
    act(ui::ActionKind::SelectItem);
    ASSERT_TRUE(pump_until([&] { return ui().selected_present; }, 30s)) << "the sign-in was not selected";
    look_for_a_moment();
  }

  // The sign-in bar, shown for a sign-in window of the owner's session that has the focus.
  void show_bar() {
    target_.emplace(agent_, 300, 500, 600, 250, "Example - Sign in");
    target_->activate();
    ScreenInfo screen;
    screen.title = "Example - Sign in";
    screen.host = "example.com";
    screen.window = screen::WindowHandle{target_->id()};
    screen.from_pixels = true;
    screen.has_password = true;
    screen.has_user = true;
    signin_screen(*app_, screen);
    request_bar_repaint(*app_);
    ASSERT_TRUE(pump_until([&] { return shell::is_visible(*app_->bar_window) && app_->bar.button_count > 0; }, 30s));
    look_for_a_moment();
  }

  // Where the bar's Fill is on the nested screen.
  std::pair<int, int> fill_point() {
    for (std::size_t i = 0; i < app_->bar.button_count; ++i) {
      bar::BarButton const& b = app_->bar.buttons[i];
      if (b.code == bar::BarCode::Fill) return screen_point(*app_->bar_window, b.x + b.w / 2, b.y + b.h / 2, app_->bar_zoom);
    }
    ADD_FAILURE() << "the bar shows no Fill";
    return {0, 0};
  }

  // What the sign-in window was typed: until `done` says so, 20 s at the most.
  std::vector<support::Press> typed(std::function<bool(std::vector<support::Press> const&)> const& done) {
    std::vector<support::Press> presses;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (!done(presses) && std::chrono::steady_clock::now() < deadline) {
      pump(*app_, std::chrono::steady_clock::now() + 5ms);
      support::read_presses(agent_, presses);
    }
    return presses;
  }

  // Whether the presses typed end with the item's password.
  static bool ends_with_password(std::vector<support::Press> const& presses) {
    std::vector<support::Press> const password = support::presses_of(ITEM_PASSWORD);
    return presses.size() >= password.size() &&
           std::equal(password.begin(), password.end(), presses.end() - static_cast<std::ptrdiff_t>(password.size()));
  }

  // The owner looks at the bar a moment and clicks Fill, for the sign-in window; again only where
  // a machine too busy for the screen's looks to keep up says it could not check the screen. True
  // once the window was typed the password.
  bool owner_fills() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      look_for_a_moment();
      target_->activate();
      app_->bar.second_line.clear();
      press_at(Hand::Person, fill_point());
      auto const busy = [&] { return screen_unchecked(app_->bar.second_line.as_str()); };
      if (ends_with_password(typed([&](auto const& presses) { return ends_with_password(presses) || busy(); })))
        return true;
      if (!busy()) return false;
    }
    return false;
  }

  std::optional<support::TestWindow> target_;  // the sign-in window the bar fills
};

TEST_F(SecretPresses, OnlyTheOwnersPressCopiesOrShowsThePassword) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  for (Hand hand : {Hand::Xtest, Hand::DeviceForm}) {
    SCOPED_TRACE(hand_name(hand));
    press(hand, ui::ActionKind::CopyPassword);
    EXPECT_TRUE(toast_says(COPY_REFUSED)) << ui().toast.as_str();
    EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "a program's press copied the password";
    press(hand, ui::ActionKind::ToggleReveal);
    EXPECT_TRUE(toast_says(SHOW_REFUSED)) << ui().toast.as_str();
    EXPECT_FALSE(ui().reveal) << "a program's press showed the password";
  }
  // Ctrl+C, typed by a program inside.
  ui().toast.clear();
  XTestFakeKeyEvent(agent_, XKeysymToKeycode(agent_, XK_Control_L), True, CurrentTime);
  XTestFakeKeyEvent(agent_, XKeysymToKeycode(agent_, XK_c), True, CurrentTime);
  XTestFakeKeyEvent(agent_, XKeysymToKeycode(agent_, XK_c), False, CurrentTime);
  XTestFakeKeyEvent(agent_, XKeysymToKeycode(agent_, XK_Control_L), False, CurrentTime);
  XSync(agent_, False);
  EXPECT_TRUE(toast_says(COPY_REFUSED)) << ui().toast.as_str();
  EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD));

  // The recording of programs' input emptied of clients, then Copy pressed in the mouse's name
  // once the App's tick has found that out and started a new one, which shows the press.
  ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::EmptyIt), 0u);
  EXPECT_TRUE(shell::presses_verifiable(*app_->shell));
  press(Hand::DeviceForm, ui::ActionKind::CopyPassword);
  EXPECT_TRUE(toast_says(COPY_REFUSED)) << ui().toast.as_str();
  EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "a press in the mouse's name copied with the recording emptied";

  EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                            [&] { return clipboard_holds(ITEM_PASSWORD); }))
      << "the owner's press did not copy: " << ui().toast.as_str();
  EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::ToggleReveal); }, [&] { return ui().reveal; }))
      << ui().toast.as_str();
}

// A program's picture where the owner looks, without a window over the item: a decoy on the
// compositing manager's overlay window that lets the clicks through, or Kelvane's window cut down
// to Copy with the program's own window beneath. The owner's click copies nothing then, and does
// once the picture is gone.
TEST_F(SecretPresses, APictureAProgramDrawsOverTheItemCopiesNothing) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  ::Window const kelvane = static_cast<::Window>(app_->main_window->native_id());
  for (bool const cut : {false, true}) {
    SCOPED_TRACE(cut ? "Kelvane's window cut down to Copy" : "a decoy on the overlay window");
    drawn();
    auto copy = region_of(ui::ActionKind::CopyPassword);
    ASSERT_TRUE(copy.has_value());
    std::function<void()> take_away;
    if (cut) {
      int const z = app_->zoom;
      XRectangle button{static_cast<short>(copy->x * z / 4), static_cast<short>(copy->y * z / 4),
                        static_cast<unsigned short>(copy->w * z / 4), static_cast<unsigned short>(copy->h * z / 4)};
      XShapeCombineRectangles(agent_, kelvane, ShapeBounding, 0, 0, &button, 1, ShapeSet, Unsorted);
      take_away = [&] { XShapeCombineMask(agent_, kelvane, ShapeBounding, 0, 0, None, ShapeSet); };
    } else {
      ::Window const overlay = support::paint_overlay_decoy(agent_, 0x2E7D32);
      take_away = [this, overlay] { XCompositeReleaseOverlayWindow(agent_, overlay); };
    }
    XSync(agent_, False);
    // A shape on Kelvane's window is set back as soon as the desktop hears of it, and the controls
    // wait their time again from there: the click that follows at once is refused either way.
    if (!cut) look_for_a_moment();
    auto const refused = [&](std::string_view said) { return said == DRAWN_OVER || (cut && said == SHAPED); };
    EXPECT_TRUE(refused_over_a_picture(*app_->main_window, [&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                                       [&] { return ui().toast.as_str(); }, refused))
        << ui().toast.as_str();
    EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "the click on the program's picture copied the password";
    take_away();
    XSync(agent_, False);
    EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                              [&] { return clipboard_holds(ITEM_PASSWORD); }))
        << "the owner's press did not copy once the picture was gone; the toast says: " << ui().toast.as_str();
    clear_clipboard_now(*app_, true);
    ASSERT_TRUE(pump_until([&] { return !clipboard_holds(ITEM_PASSWORD); }, 20s));
  }
}

// The owner's Ctrl+C copies only where the owner typed it: a program that hands Kelvane the
// keyboard focus in the middle of the owner's Ctrl+C in another window (the owner's Control
// already down, or Kelvane's focus only a moment old) copies nothing.
TEST_F(SecretPresses, ABorrowedCtrlCCopiesNothing) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  ::Window const kelvane = static_cast<::Window>(app_->main_window->native_id());
  support::TestWindow editor(agent_, 700, 40, 300, 200, "Editor");
  auto give_kelvane_the_keyboard = [&] {
    XSetInputFocus(agent_, kelvane, RevertToParent, CurrentTime);
    XSync(agent_, False);
  };
  struct Case {
    char const* how;
    bool control_first;  // the owner's Control goes down in the editor, before the focus moves
  } const cases[] = {
      {"Control pressed in the editor", true},
      {"the whole chord a moment after the focus came", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    // Where the keys came later than the arming time after the focus (as the test's own clock
    // bounds it from above, from before the focus moved to after the keys were answered), the
    // focus was no longer only a moment old: the owner tries again.
    bool made = false;
    for (int attempt = 0; attempt < 5 && !made; ++attempt) {
      editor.activate();
      XSync(agent_, False);
      settle();
      ui().toast.clear();
      if (c.control_first) nested_->hold_key(XK_Control_L, true);
      auto const focus_moved = std::chrono::steady_clock::now();
      give_kelvane_the_keyboard();
      if (c.control_first) pump_for(300ms);  // the owner's "c" comes a moment later, as typing does
      if (!c.control_first) nested_->hold_key(XK_Control_L, true);
      nested_->key(XK_c);
      nested_->hold_key(XK_Control_L, false);
      ASSERT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s)) << "the keys were not answered";
      made = c.control_first || std::chrono::steady_clock::now() - focus_moved < std::chrono::milliseconds(ui::ARMING_MS);
      if (made) {
        EXPECT_TRUE(toast_says(KEYS_NOT_ARMED)) << ui().toast.as_str();
      }
      EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "a borrowed Ctrl+C copied the password";
    }
    EXPECT_TRUE(made) << "the keys never came within the arming time of the focus";
  }

  // Kelvane has had the keyboard a while, but the editor still lies over the item: what the keys
  // would copy is not what the owner sees there (a program's full-screen "editor" over Kelvane
  // takes the owner's Ctrl+C this way).
  std::this_thread::sleep_for(std::chrono::milliseconds(ui::ARMING_MS + 100));
  look_for_a_moment();
  auto ctrl_c = [&] {
    nested_->hold_key(XK_Control_L, true);
    nested_->key(XK_c);
    nested_->hold_key(XK_Control_L, false);
  };
  EXPECT_TRUE(toast_refuses(ctrl_c, KEYS_UNDER_A_WINDOW)) << ui().toast.as_str();
  EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "Ctrl+C under another window copied the password";

  // The editor below Kelvane, and the owner has looked at the item a moment: the owner's own
  // Ctrl+C copies. Lowering the editor is itself a change over Kelvane; where a busy machine
  // kept the screen's looks from seeing it stand still yet, the owner is told it changed just
  // now, and presses the keys again.
  XLowerWindow(agent_, editor.id());
  XSync(agent_, False);
  EXPECT_TRUE(presses_until(ctrl_c, [&] { return clipboard_holds(ITEM_PASSWORD); })) << ui().toast.as_str();
}

// One wheel step by a program now and then, as an agent holding the idle lock off would make: the
// idle timer runs on from the owner's last input; the owner's own wheel restarts it.
TEST_F(SecretPresses, OnlyTheOwnersWheelRestartsTheIdleTimer) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto [x, y] = screen_point(*app_->main_window, 300, 300, app_->zoom);
  uint64_t const before = ui().last_activity_ms;
  clock_.now_ms += 4 * 60'000;
  settle();  // a tick at the new time
  XTestFakeMotionEvent(agent_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(agent_, 5, True, CurrentTime);
  XTestFakeButtonEvent(agent_, 5, False, CurrentTime);
  XSync(agent_, False);
  settle();
  EXPECT_EQ(ui().last_activity_ms, before) << "a program's wheel restarted the idle timer";

  std::this_thread::sleep_for(600ms);  // past the program's fake press
  nested_->move_to(x, y);
  nested_->click(5);
  EXPECT_TRUE(pump_until([&] { return ui().last_activity_ms > before; }, 20s));
  EXPECT_EQ(ui().last_activity_ms, ui().now_ms);
}

// The bar's Fill types the password into the sign-in window: a program's press there fills
// nothing and the bar says why; the owner's fills.
TEST_F(SecretPresses, OnlyTheOwnersPressFillsFromTheBar) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  show_bar();
  ASSERT_FALSE(HasFatalFailure());

  for (Hand hand : {Hand::Xtest, Hand::DeviceForm}) {
    SCOPED_TRACE(hand_name(hand));
    app_->bar.second_line.clear();
    press_at(hand, fill_point());
    EXPECT_TRUE(typed([&](auto const&) { return app_->bar.second_line.as_str() == FILL_REFUSED; }).empty())
        << "a program's press filled the sign-in";
    EXPECT_EQ(app_->bar.second_line.as_str(), FILL_REFUSED);
    // The refusal stays for a toast's life, then the line names the sign-in again, drawn
    // without anything else happening on the bar.
    monotonic_.ms += static_cast<int64_t>(ui::TOAST_MS) - 1;
    settle();  // a tick just before the moment is over
    EXPECT_FALSE(app_->bar.second_line.empty()) << "the refusal went before its moment was over";
    monotonic_.ms += 1;
    // Drawing the bar records its buttons anew: a count put to none while the refusal shows
    // comes back only from a frame drawn after it went.
    EXPECT_TRUE(pump_until([&] {
      if (!app_->bar.second_line.empty()) app_->bar.button_count = 0;
      return app_->bar.second_line.empty() && app_->bar.button_count > 0;
    })) << "the refusal stays on the bar";
    target_->activate();
  }

  // A decoy over the whole screen, on the overlay window, clicks let through to Fill.
  ::Window const overlay = support::paint_overlay_decoy(agent_, 0x2E7D32);
  look_for_a_moment();
  // The owner clicks again where the watch could not check the screen in time.
  auto const said = [&] { return app_->bar.second_line.as_str(); };
  for (int attempt = 0; attempt < 6; ++attempt) {
    app_->bar.second_line.clear();
    press_at(Hand::Person, fill_point());
    EXPECT_TRUE(typed([&](auto const&) { return said() == FILL_DRAWN_OVER || screen_unchecked(said()); }).empty())
        << "the owner's click on a program's picture filled the sign-in";
    if (!screen_unchecked(said())) break;
  }
  if (screen_unchecked(said()))
    EXPECT_TRUE(watch_finds(*app_->bar_window, shell::Seen::DrawnOver)) << "the watch never saw the program's picture";
  else
    EXPECT_EQ(said(), FILL_DRAWN_OVER);
  XCompositeReleaseOverlayWindow(agent_, overlay);
  XSync(agent_, False);
  monotonic_.ms += static_cast<int64_t>(ui::TOAST_MS);
  EXPECT_TRUE(pump_until([&] { return app_->bar.second_line.empty() && app_->bar.button_count > 0; }));
  EXPECT_TRUE(owner_fills()) << "the owner's press did not fill the password; the bar says: "
                             << app_->bar.second_line.as_str();
}

// A grab another program takes and lets go (a window manager's click-to-focus grab does so at the
// owner's click into a window that had not the focus) sends Kelvane's window a Leave and an
// Enter, but moves no pointer. A program warps the pointer onto Copy, and onto the bar's Fill:
// the owner's click there is refused; the owner moves out and back in, a grab comes and goes, and
// the owner's next click without moving copies, and fills.
TEST_F(SecretPresses, AGrabsLeaveAndEnterKeepTheOwnersWayIn) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    char const* control;
    std::function<std::pair<int, int>()> point;
    std::function<void()> clear;  // the refusal shown, and the focus where the control acts
    std::function<std::string_view()> refusal;
    std::string_view moved;      // the refusal of a click where a program put the pointer
    std::function<bool()> done;  // waits until the control has done its work, 20 s at the most
  } const cases[] = {
      {"Copy",
       [&] {
         drawn();
         auto copy = region_of(ui::ActionKind::CopyPassword);
         EXPECT_TRUE(copy.has_value()) << "on screen " << int(ui().screen) << ", page " << int(ui().page)
                                       << ", regions " << ui().hit_count << ", toast " << ui().toast.as_str();
         return copy ? screen_point(*app_->main_window, copy->x + copy->w / 2, copy->y + copy->h / 2, app_->zoom)
                     : std::pair{0, 0};
       },
       [&] { ui().toast.clear(); }, [&] { return ui().toast.as_str(); }, POINTER_MOVED,
       [&] { return pump_until([&] { return clipboard_holds(ITEM_PASSWORD); }, 20s); }},
      // The bar, once shown, lies over part of the item's page.
      {"Fill",
       [&] {
         show_bar();
         return fill_point();
       },
       [&] {
         app_->bar.second_line.clear();
         target_->activate();
       },
       [&] { return app_->bar.second_line.as_str(); }, FILL_POINTER_MOVED,
       [&] { return ends_with_password(typed(ends_with_password)); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.control);
    auto const [x, y] = c.point();
    ASSERT_FALSE(HasFatalFailure());
    XWarpPointer(agent_, None, DefaultRootWindow(agent_), 0, 0, 0, 0, x, y);
    XSync(agent_, False);
    EXPECT_TRUE(refused_after_checks(
        [&] {
          c.clear();
          nested_->click();
        },
        c.refusal, [&](std::string_view said) { return said == c.moved; }))
        << c.refusal();

    std::this_thread::sleep_for(300ms);  // the owner's hand comes later
    nested_->move_to(x - 120, y - 70);
    nested_->move_to(x - 4, y - 3);
    nested_->move_to(x, y);
    XGrabPointer(agent_, DefaultRootWindow(agent_), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
    XSync(agent_, False);
    XUngrabPointer(agent_, CurrentTime);
    XSync(agent_, False);
    look_for_a_moment();
    // A busy machine may keep the screen's looks from covering the time before the click: the
    // owner is told so, and clicks again where the pointer is.
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      c.clear();
      nested_->click();
      done = c.done();
      if (!screen_unchecked(c.refusal())) break;
      look_for_a_moment();
    }
    EXPECT_TRUE(done) << "the owner's click after the grab did nothing; it says: " << c.refusal();
  }
}

// A program moves the pointer onto Copy, and onto the bar's Fill, and lays a window of its own over
// the top half of it: the owner's click on the half left showing fails two checks, and both
// controls are refused by the same one, the window over them, before the pointer's way.
TEST_F(SecretPresses, AWindowOverTheControlIsToldBeforeThePointersWay) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Box {
    int x = 0, y = 0, w = 0, h = 0;  // on the screen
  };
  struct Case {
    char const* control;
    std::function<Box()> box;
    std::function<void()> clear;  // the refusal shown, and the focus where the control acts
    std::function<std::string_view()> refusal;
    std::string_view covered;
  } const cases[] = {
      {"Copy",
       [&] {
         drawn();
         auto copy = region_of(ui::ActionKind::CopyPassword);
         EXPECT_TRUE(copy.has_value()) << "the item shows no Copy";
         if (!copy) return Box{};
         auto const [x, y] = screen_point(*app_->main_window, copy->x, copy->y, app_->zoom);
         return Box{x, y, copy->w * app_->zoom / 4, copy->h * app_->zoom / 4};
       },
       [&] { ui().toast.clear(); }, [&] { return ui().toast.as_str(); }, COVERED},
      {"Fill",
       [&] {
         show_bar();
         for (std::size_t i = 0; i < app_->bar.button_count; ++i) {
           bar::BarButton const& b = app_->bar.buttons[i];
           if (b.code != bar::BarCode::Fill) continue;
           auto const [x, y] = screen_point(*app_->bar_window, b.x, b.y, app_->bar_zoom);
           return Box{x, y, b.w * app_->bar_zoom / 4, b.h * app_->bar_zoom / 4};
         }
         ADD_FAILURE() << "the bar shows no Fill";
         return Box{};
       },
       [&] {
         app_->bar.second_line.clear();
         target_->activate();
       },
       [&] { return app_->bar.second_line.as_str(); }, FILL_COVERED},
  };
  ::Window const root = DefaultRootWindow(agent_);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.control);
    Box const box = c.box();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(box.h, 4);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    ::Window const cover =
        XCreateWindow(agent_, root, box.x, box.y, static_cast<unsigned>(box.w), static_cast<unsigned>(box.h / 2), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(agent_, cover);
    XWarpPointer(agent_, None, root, 0, 0, 0, 0, box.x + box.w / 2, box.y + box.h * 3 / 4);
    XSync(agent_, False);
    EXPECT_TRUE(refused_after_checks(
        [&] {
          c.clear();
          nested_->click();
        },
        c.refusal, [&](std::string_view said) { return said == c.covered; }))
        << c.refusal();
    XDestroyWindow(agent_, cover);
    XSync(agent_, False);
  }
}

// Under kwin_x11 the owner comes from another window and clicks Copy: kwin's click-to-focus grab
// sends Kelvane's window a Leave and an Enter just after that click, which copies or is refused
// as kwin raises the window. A program had moved the pointer before, so only the owner's own way
// in counts; the owner's next click, without moving, copies.
TEST_F(SecretPresses, UnderKwinTheNextClickWithoutMovingCopies) {
  if (!support::WindowManager::installed(support::WindowManager::KWIN))
    GTEST_SKIP() << "kwin_x11 is not installed (Debian package kwin-x11)";
  std::string why_not;
  auto manager = support::WindowManager::start(nested_->display_name(), support::WindowManager::KWIN, why_not);
  ASSERT_TRUE(manager) << why_not;
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(pump_until([&] { return manager->frames(static_cast<::Window>(app_->main_window->native_id())); }, 30s))
      << "kwin did not frame Kelvane's window";
  // Another program's window, which kwin places where it asks, in the corner of the screen
  // farthest from Copy, and activates as a task bar asks it to: Kelvane's window is no longer the
  // active one. Then a program moves the pointer.
  drawn();
  auto copy = region_of(ui::ActionKind::CopyPassword);
  ASSERT_TRUE(copy.has_value()) << "on screen " << int(ui().screen) << ", page " << int(ui().page) << ", regions "
                                << ui().hit_count << ", toast " << ui().toast.as_str();
  auto const [copy_x, copy_y] = screen_point(*app_->main_window, copy->x, copy->y, app_->zoom);
  ::Window const root = DefaultRootWindow(agent_);
  XSizeHints place{};
  place.flags = USPosition | USSize;
  place.x = copy_x < 600 ? 1100 : 20;
  place.y = copy_y < 400 ? 720 : 20;
  place.width = 80;
  place.height = 40;
  ::Window const editor = XCreateSimpleWindow(agent_, root, place.x, place.y, 80, 40, 0, 0, 0xFFFFFF);
  XSetWMNormalHints(agent_, editor, &place);
  XMapWindow(agent_, editor);
  XSync(agent_, False);
  ASSERT_TRUE(pump_until([&] {
    int editor_x = 0;
    int editor_y = 0;
    ::Window child = None;
    XTranslateCoordinates(agent_, editor, root, 40, 20, &editor_x, &editor_y, &child);
    return manager->frames(editor) && (std::abs(editor_x - copy_x) > 400 || std::abs(editor_y - copy_y) > 200);
  }, 30s)) << "kwin did not put the editor away from Copy";
  Atom const active = XInternAtom(agent_, "_NET_ACTIVE_WINDOW", False);
  XEvent activate{};
  activate.xclient.type = ClientMessage;
  activate.xclient.window = editor;
  activate.xclient.message_type = active;
  activate.xclient.format = 32;
  activate.xclient.data.l[0] = 2;  // asked by a pager or task bar, which kwin does as told
  activate.xclient.data.l[1] = CurrentTime;
  XSendEvent(agent_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
  XSync(agent_, False);
  ASSERT_TRUE(pump_until([&] {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool const is_editor = XGetWindowProperty(agent_, root, active, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                              &after, &data) == Success &&
                           items == 1 && reinterpret_cast<long const*>(data)[0] == static_cast<long>(editor);
    if (data != nullptr) XFree(data);
    return is_editor;
  }, 30s)) << "kwin did not make the editor the active window";
  XWarpPointer(agent_, None, root, 0, 0, 0, 0, 5, 5);
  XSync(agent_, False);

  press(Hand::Person, ui::ActionKind::CopyPassword);
  ASSERT_TRUE(pump_until([&] { return !ui().toast.empty() || clipboard_holds(ITEM_PASSWORD); }, 20s));
  if (clipboard_holds(ITEM_PASSWORD)) {
    clear_clipboard_now(*app_, true);
    ASSERT_TRUE(pump_until([&] { return !clipboard_holds(ITEM_PASSWORD); }, 20s));
  }
  EXPECT_TRUE(clicks_here_until([&] { return clipboard_holds(ITEM_PASSWORD); }))
      << "the owner's click without moving did not copy; it says: " << ui().toast.as_str();
  XDestroyWindow(agent_, editor);
}

// A press at a moment the recording of programs' input cannot be shown whole (another program
// emptied it just before, and no look since has found that out) could be anyone's: it does
// nothing, and says that Kelvane could not check it and to press again; the owner's next press
// copies, and fills. Ctrl+C the same.
TEST_F(SecretPresses, APressKelvaneCouldNotCheckSaysSo) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  // No tick looks at the recording meanwhile: the press is the first to find it emptied.
  auto const next_tick = app_->next_tick;
  app_->next_tick = std::chrono::steady_clock::time_point::max();
  auto ctrl_c = [&] {
    nested_->hold_key(XK_Control_L, true);
    nested_->key(XK_c);
    nested_->hold_key(XK_Control_L, false);
  };

  ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::EmptyIt), 0u);
  press(Hand::Person, ui::ActionKind::CopyPassword);
  EXPECT_TRUE(toast_says(PRESS_UNCHECKED)) << ui().toast.as_str();
  EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "a press that could not be checked copied the password";
  EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                            [&] { return clipboard_holds(ITEM_PASSWORD); }))
      << ui().toast.as_str();
  clear_clipboard_now(*app_, true);
  ASSERT_TRUE(pump_until([&] { return !clipboard_holds(ITEM_PASSWORD); }, 20s));

  // Kelvane has had the keyboard a while when the owner presses Ctrl+C.
  XSetInputFocus(agent_, static_cast<::Window>(app_->main_window->native_id()), RevertToParent, CurrentTime);
  XSync(agent_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(ui::ARMING_MS + 100));
  ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::EmptyIt), 0u);
  ui().toast.clear();
  ctrl_c();
  EXPECT_TRUE(toast_says(KEYS_UNCHECKED)) << ui().toast.as_str();
  EXPECT_FALSE(clipboard_holds(ITEM_PASSWORD)) << "keys that could not be checked copied the password";
  // A busy machine may keep the screen's looks from covering the time before the keys: the owner
  // is told so, and presses them again.
  EXPECT_TRUE(presses_until(ctrl_c, [&] { return clipboard_holds(ITEM_PASSWORD); })) << ui().toast.as_str();

  show_bar();  // over part of the item's page from here on
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::EmptyIt), 0u);
  app_->bar.second_line.clear();
  target_->activate();
  press_at(Hand::Person, fill_point());
  EXPECT_TRUE(typed([&](auto const&) { return app_->bar.second_line.as_str() == FILL_UNCHECKED; }).empty())
      << "a click that could not be checked filled the sign-in";
  EXPECT_EQ(app_->bar.second_line.as_str(), FILL_UNCHECKED);
  EXPECT_TRUE(owner_fills()) << "the owner's next click did not fill the password; the bar says: "
                             << app_->bar.second_line.as_str();
  app_->next_tick = next_tick;
}

}  // namespace
}  // namespace kelvane::main::apptest
