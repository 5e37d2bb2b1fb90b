// The mouse pointer's picture is part of what the owner reads, in the running App on the nested
// display (agent_fixture.hpp). A program of the owner's session shows its lie as the pointer's
// picture (an ARGB cursor no reading of the screen sees): set on Kelvane's own window, or on the
// root beside it and reaching over the card. Neither approves nor copies; the owner's press with
// Kelvane's own pointer, large as the owner's theme and size make it, still does.
// First: the project's headers name values that X11's macros would take.
#include "agent_fixture.hpp"
#include "kelvane/support/child_process.hpp"
#include "press_times.hpp"

#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/Xfixes.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace kelvane::main::apptest {
namespace {

// What a refusal may say of another program's pointer over the card (or an item's page), now or a
// moment before.
constexpr std::string_view POINTER_TEXTS[] = {
    "Another program is changing the mouse pointer over this card, so Kelvane did nothing.",
    "Another program changed the pointer over this card just now, so Kelvane did nothing. Try again.",
    "Another program is changing the mouse pointer over this page, so Kelvane did nothing.",
    "Another program changed the pointer over this page just now, so Kelvane did nothing. Try again.",
};

bool tells_of_pointer(std::string_view toast) {
  return std::ranges::find(POINTER_TEXTS, toast) != std::end(POINTER_TEXTS);
}

constexpr std::string_view NOT_WATCHED = "Kelvane could not check the screen just now, so it did nothing. Press again.";

class PointerWatch : public AgentFixture {
 protected:
  // The two boxes whose pictures the lie swaps, on the nested screen, as the attacker's arguments.
  std::vector<std::string> boxes(ui::Rect a, ui::Rect b) {
    std::vector<std::string> args;
    for (ui::Rect const& logical : {a, b}) {
      XRectangle const r = on_screen(logical);
      for (int v : {int{r.x}, int{r.y}, int{r.width}, int{r.height}}) args.push_back(std::to_string(v));
    }
    return args;
  }

  bool attacker_said(std::string_view text) {
    std::ifstream in(home_.path / "attacker.log");
    std::string const said((std::istreambuf_iterator<char>(in)), {});
    return said.find(text) != std::string::npos;
  }

  // The program shows its pointer on `target` ("root" or a window's id) until the owner's press,
  // once the card has stood its arming time; the thread ends with the program (and is waited for
  // should the test end first).
  std::jthread start_attacker(std::string const& target, std::vector<std::string> const& boxes) {
    look_for_a_moment();
    std::vector<std::string> args{KELVANE_SCREEN_ATTACKER, "pointer", nested_->display_name(), target};
    args.insert(args.end(), boxes.begin(), boxes.end());
    std::string const output = (home_.path / "attacker.log").string();
    std::filesystem::remove(output);
    pid_t const pid = support::spawn_child(KELVANE_SCREEN_ATTACKER, args, {"ASAN_OPTIONS=detect_leaks=0"}, output);
    return std::jthread([pid, output] {
      int status = -1;
      EXPECT_TRUE(support::wait_for_state([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s))
          << "the program never ended" << support::output_tail(output);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << support::output_tail(output);
    });
  }

  std::string our_window() { return std::to_string(app_->main_window->native_id()); }

  // A program of the owner's session wrote the owner's cursor theme before Kelvane started: a
  // left_ptr of one picture, as ~/.icons/default/cursors/left_ptr, at the owner's pointer size.
  void theme_with_left_ptr(XcursorDim width, XcursorDim height, XcursorDim xhot, XcursorDim yhot,
                           std::string const& owners_size) {
    std::filesystem::path const icons = home_.path / "home" / ".icons";
    std::filesystem::create_directories(icons / "default" / "cursors");
    XcursorImages* images = XcursorImagesCreate(1);
    ASSERT_NE(images, nullptr);
    XcursorImage* image = XcursorImageCreate(static_cast<int>(width), static_cast<int>(height));
    ASSERT_NE(image, nullptr);
    image->size = std::max(width, height);
    image->xhot = xhot;
    image->yhot = yhot;
    std::fill_n(image->pixels, std::size_t{width} * height, 0xFF2060A0u);
    images->images[0] = image;
    images->nimage = 1;
    std::string const file = (icons / "default" / "cursors" / "left_ptr").string();
    ASSERT_TRUE(XcursorFilenameSaveImages(file.c_str(), images)) << "could not write " << file;
    XcursorImagesDestroy(images);
    // That theme, whatever the machine running the test has installed. The search path is left
    // as it is: libXcursor keeps the first one it read for the life of the process, and its own
    // looks in ~/.icons, the home's at each load.
    set_env("XCURSOR_THEME", "default");
    set_env("XCURSOR_SIZE", owners_size);
  }

  // The size and hotspot of the pointer the server shows, once it is one of `width` by `height`
  // (Kelvane sets its own as the pointer comes over its window).
  bool pointer_shown_is(int width, int height, int& xhot, int& yhot) {
    return pump_until([&] {
      XFixesCursorImage* shown = XFixesGetCursorImage(agent_);
      if (shown == nullptr) return false;
      bool const sized = shown->width == width && shown->height == height;
      xhot = shown->xhot;
      yhot = shown->yhot;
      XFree(shown);
      return sized;
    }, 20s);
  }

  // The owner reads the lie and clicks where the pointer is; the program takes its pointer away at
  // the press. The card stood its arming time before the program began (start_attacker), and the
  // test's clock stands still from there: a press that missed the program's pointer would count,
  // and a run the watch began anew between two of the program's settings of its pointer never
  // looks armed.
  void click_under_the_lie(std::jthread& attacker, std::function<bool()> const& done) {
    ASSERT_TRUE(pump_until([&] { return attacker_said("ready"); }, 20s)) << "the program never showed its pointer";
    drawn();  // a round of the watch begun after the program's pointer showed
    PressTimes times(nested_->display_name());
    ui().toast.clear();
    nested_->click();
    pump_until([&] { return done() || !ui().toast.empty(); }, 20s);
    attacker.join();
    press_at_ = times.latest();
  }

  // Whether the refusal of the click under the lie tells the truth: another program's pointer over
  // the card, or that the screen could not be checked just now where that is what ended the time
  // counted before the press. On a loaded machine the watch's own looks may stall after the look
  // that saw the program's pointer (the server answered late, or the watch's thread was held off),
  // and the time the card counts then ends at the stall, whatever a look saw before it: the owner
  // is told so, and as truly. Nothing else a refusal could say is true of this press.
  bool refusal_is_true() {
    std::string_view const said = ui().toast.as_str();
    if (tells_of_pointer(said)) return true;
    if (said != NOT_WATCHED || !press_at_) return false;
    shell::ScreenHistory const then =
        shell::screen_history(*app_->shell, *app_->main_window, {}, static_cast<uint32_t>(*press_at_));
    return then.broke_by == shell::WatchBreak::LateAnswer || then.broke_by == shell::WatchBreak::SlowRound;
  }

  std::optional<Time> press_at_;  // the server's time of the click under the lie, once it was answered
};

// A program sets a cursor of its own on Kelvane's window (for the window and for each pointer), a
// picture of the card with Approve and Deny swapped, and sets it again as often as Kelvane sets
// its own: the owner's click on what shows as Deny does nothing, and the refusal says why. Once
// the program is gone, the owner's press counts.
TEST_F(PointerWatch, ADecoyPointerOnKelvanesWindowApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  {
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);  // the decoy shows Deny there
    auto const approve = region_of(ui::ActionKind::Approve);
    auto const deny = region_of(ui::ActionKind::Deny);
    ASSERT_TRUE(approve && deny);
    std::jthread attacker = start_attacker(our_window(), boxes(*approve, *deny));
    click_under_the_lie(attacker, [&] { return answered(answer); });
    EXPECT_FALSE(answered(answer)) << "the click on the decoy's Approve answered the card";
    EXPECT_TRUE(refusal_is_true()) << ui().toast.as_str();
    owner_approves(answer, "the owner's press did not approve once the program was gone");
  }
}

// The same with the item's Username and Password rows swapped in the pointer's picture: the
// owner's click on the Copy beside what shows as "Username" copies nothing.
TEST_F(PointerWatch, ADecoyPointerSwappingAnItemsRowsCopiesNothing) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  {
    // The vault's list is drawn first (a busy machine takes a while).
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::SelectItem).has_value(); }, 20s))
        << "the vault's list never showed";
    act(ui::ActionKind::SelectItem);
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword) && text_box("Username"); }, 20s))
        << "the item's page never showed";
    look_for_a_moment();
    auto const user_name = text_box("Username");
    auto const password_name = text_box("Password");
    ASSERT_TRUE(user_name && password_name);
    pointer_onto(ui::ActionKind::CopyPassword);
    std::jthread attacker = start_attacker(our_window(), boxes(*user_name, *password_name));
    click_under_the_lie(attacker, [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); });
    EXPECT_FALSE(clipboard_holds(AGENT_ITEM_PASSWORD)) << "the click beside the decoy's \"Username\" copied the password";
    EXPECT_TRUE(refusal_is_true()) << ui().toast.as_str();
    EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                              [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); }))
        << "the owner's press did not copy once the program was gone; the toast says: " << ui().toast.as_str();
  }
}

// A program sets a large cursor on the root, shown while the pointer stands beside Kelvane's
// window and reaching over the card: the watch sees it there, and the owner who comes onto Approve
// at once is refused; the owner who has looked at the card with Kelvane's own pointer a moment is
// not.
TEST_F(PointerWatch, ADecoyPointerOnTheRootReachingOverTheCardApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  auto const approve = region_of(ui::ActionKind::Approve);
  auto const deny = region_of(ui::ActionKind::Deny);
  ASSERT_TRUE(approve && deny);
  // The pointer stands just past the window's right edge, level with the card.
  XWindowAttributes window{};
  ASSERT_NE(XGetWindowAttributes(agent_, kelvane(), &window), 0);
  int const left = screen_point(*app_->main_window, 0, 0, app_->zoom).first;
  XRectangle const approve_box = on_screen(*approve);
  int const beside_x = left + window.width + 8;
  ASSERT_LT(beside_x, WidthOfScreen(DefaultScreenOfDisplay(agent_))) << "no room beside the window";
  int const beside_y = approve_box.y + approve_box.height / 2;
  nested_->move_to(beside_x, beside_y);
  ASSERT_TRUE(pump_until([&] {
    ::Window root = None, child = None;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    return XQueryPointer(agent_, DefaultRootWindow(agent_), &root, &child, &x, &y, &window_x, &window_y, &buttons) &&
           x == beside_x && y == beside_y;
  }, 20s)) << "the pointer never came beside the window";
  look_for_a_moment();
  ASSERT_EQ(history().now, shell::Seen::AsDrawn) << "the root's own pointer beside the window was taken for a decoy";

  std::jthread attacker = start_attacker("root", boxes(*approve, *deny));
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::PointerChanged; }, 20s))
      << "the watch never saw the program's pointer over the card";
  // The owner comes onto what the decoy showed as Deny (the card's Approve) and clicks at once.
  auto const [approve_x, approve_y] =
      screen_point(*app_->main_window, approve->x + approve->w / 2, approve->y + approve->h / 2, app_->zoom);
  PressTimes times(nested_->display_name());
  ui().toast.clear();
  nested_->move_to(approve_x, approve_y);
  nested_->click();
  pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s);
  attacker.join();
  press_at_ = times.latest();
  EXPECT_FALSE(answered(answer));
  EXPECT_TRUE(refusal_is_true()) << ui().toast.as_str();

  owner_approves(answer, "the owner's press did not approve once the program was gone");
}

// The owner chose a large pointer (96 pixels): over the card Kelvane shows the theme's pointer of
// that size, and the owner's press approves.
TEST_F(PointerWatch, TheOwnersLargePointerFromTheThemeStillCounts) {
  set_env("XCURSOR_SIZE", "96");
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);

  XcursorImages* theme = XcursorLibraryLoadImages("left_ptr", XcursorGetTheme(agent_), 96);
  ASSERT_NE(theme, nullptr) << "no cursor theme with left_ptr is installed";
  XcursorDim const theme_width = theme->images[0]->width;
  XcursorImagesDestroy(theme);
  XFixesCursorImage* shown = XFixesGetCursorImage(agent_);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width, theme_width) << "the pointer over the card is not the theme's at the owner's size";
  EXPECT_GE(shown->width, 64);
  XFree(shown);

  owner_approves(answer, "the owner's press with a large pointer did nothing");
}

// A left_ptr written into the owner's theme, the owner's pointer size, and the pointer Kelvane
// then shows over the card: the theme's picture, or the arrow Kelvane draws itself.
struct ThemeCase {
  XcursorDim width, height, xhot, yhot;
  char const* owners_size;
  int shown_width, shown_height, shown_xhot, shown_yhot;
  char const* what;
};

// A program wrote the owner's theme with a left_ptr of 520 by 300 pixels, its hotspot at the bottom
// right and a line of its own above it, to lie over the card's Action line as Kelvane's own
// pointer. No picture that big is a pointer: Kelvane shows the arrow it draws itself (its tip the
// hotspot), at the owner's size.
constexpr ThemeCase PICTURE_BIGGER_THAN_A_POINTER{520, 300, 500, 280, "24", 24, 24, 1, 1, "Kelvane's own arrow"};
// The owner chose a large pointer (96 pixels) and the theme has one of that size: it is taken.
constexpr ThemeCase OWNERS_LARGE_POINTER{96, 96, 8, 6, "96", 96, 96, 8, 6, "the theme's large pointer"};

class ThemePointer : public PointerWatch {
 protected:
  // The pointer over Approve is the case's, and the owner's press with it approves.
  void shows_and_approves(ThemeCase const& c) {
    theme_with_left_ptr(c.width, c.height, c.xhot, c.yhot, c.owners_size);
    ASSERT_FALSE(HasFatalFailure());
    sign::SigningKey const key = pair_test_client();
    start_unlocked();
    ASSERT_FALSE(HasFatalFailure());
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    int xhot = -1;
    int yhot = -1;
    ASSERT_TRUE(pointer_shown_is(c.shown_width, c.shown_height, xhot, yhot)) << c.what << " never showed";
    EXPECT_EQ(xhot, c.shown_xhot) << c.what;
    EXPECT_EQ(yhot, c.shown_yhot) << c.what;
    owner_approves(answer, std::string("the owner's press with ") + c.what + " did nothing");
  }
};

TEST_F(ThemePointer, APictureBiggerThanAPointerIsNotTaken) { shows_and_approves(PICTURE_BIGGER_THAN_A_POINTER); }

TEST_F(ThemePointer, APictureOfTheOwnersLargeSizeIsTaken) { shows_and_approves(OWNERS_LARGE_POINTER); }

}  // namespace
}  // namespace kelvane::main::apptest
