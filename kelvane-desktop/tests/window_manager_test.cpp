// The owner's presses under a real window manager on the nested display (desktops_under_test.hpp):
// openbox, started before the App so that Kelvane's window gets its frame, alone or with a
// compositing manager. openbox focuses a window and raises its frame on the owner's click, so the
// owner who comes from another window raises Kelvane with the very click meant for Approve or
// Copy. That click counts when nothing lay over the card; when a window lay over it, or the
// desktop showed Kelvane faded, the refusal says what Kelvane saw, never that a program did it.
#include "desktops_under_test.hpp"

#include <X11/keysym.h>

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view BROUGHT_TO_FRONT =
    "Kelvane's window came to the front only just now, so Kelvane did nothing. Try again.";
constexpr std::string_view FADED =
    "This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.";
constexpr std::string_view FADED_UNTIL_NOW =
    "This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.";

// The looks at the screen did not cover the time before the press: a machine too busy, here.
constexpr std::string_view BUSY = "Kelvane could not check the screen just now, so it did nothing. Press again.";

class OwnerComesFromAnotherWindow : public UnderOpenbox {
 protected:
  // The owner's first press counts, or, on a loaded machine, is refused only because the watch
  // could not check the screen in time (which is true); the owner then presses again once what
  // they press has stood a moment, and that press counts. Any other refusal fails, naming the
  // press and what the toast said. Which press counted, and the refusals, are kept in the test's
  // report (under `key`, as --gtest_output writes it) for those who tally the presses over many
  // runs.
  template <class Press, class Done>
  void first_press_counts(std::string const& key, std::string_view what, Press&& press_once, Done&& done) {
    std::string const ordinals[] = {"first", "second"};
    for (std::string const& ordinal : ordinals) {
      if (ordinal == "second") {
        ui().toast.clear();  // the refusal stands in the card: the card stands again without it first
        ready_to_press();
      }
      press_once();
      pump_until([&] { return done() || refused(); }, 20s);
      if (done()) {
        RecordProperty(key, ordinal);
        return;
      }
      RecordProperty(key + "_" + ordinal + "_refusal", std::string(ui().toast.as_str()));
      if (ordinal == "first" && screen_unchecked(ui().toast.as_str())) continue;
      ADD_FAILURE() << "the owner's " << ordinal << " " << what << "; the toast says: " << ui().toast.as_str();
    }
    RecordProperty(key, "neither");
    // The owner presses on until the press counts, so that the presses after this one are tried.
    presses_until(press_once, done);
  }

  // The toast says something other than the copy's own note: the press did nothing.
  bool refused() { return !ui().toast.empty() && !says_copied(ui().toast.as_str()); }

  // The owner's Ctrl+C, on the device's own keys, typed as the owner's click comes (press_at): the
  // App runs a moment first, as the desktop does while the owner's hand goes to the keys.
  void owner_ctrl_c() {
    ui().toast.clear();
    pump_for(600ms);
    nested_->hold_key(XK_Control_L, true);
    nested_->key(XK_c);
    nested_->hold_key(XK_Control_L, false);
  }
};

// The owner works in another program's window beside Kelvane's while a card stands, then clicks
// Approve, or an item's Copy, directly: the window manager raises Kelvane's frame on that click,
// nothing lay over the card, and the first click counts. So does the owner's first Ctrl+C on the
// item's page once a click on the item has brought the keyboard back from the other window.
TEST_P(OwnerComesFromAnotherWindow, AndTheFirstClickCounts) {
  start_desktop(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  kelvane_in_the_corner();
  auto other = window_beside_kelvane();

  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  shows_plainly();
  look_for_a_moment();  // the card stands, the other window beside it
  click_into(*other);
  look_for_a_moment();  // the owner works there a moment
  first_press_counts("approve", "click did not approve", [&] { press(Hand::Person, ui::ActionKind::Approve); },
                     [&] { return answered(answer); });
  ASSERT_TRUE(pump_until([&] { return answered(answer); }, 20s));
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;

  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
  shows_plainly();
  look_for_a_moment();
  click_into(*other);
  look_for_a_moment();
  auto const copied = [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); };
  first_press_counts("copy", "click on Copy did not copy", [&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                     copied);

  // Back from the other window by a click on the item in the list, the owner types Ctrl+C once
  // Kelvane has had the keyboard a while.
  clear_clipboard_now(*app_, true);
  ASSERT_TRUE(pump_until([&] { return !copied(); }, 20s));
  click_into(*other);
  press(Hand::Person, ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return focused(); }, 20s)) << "the click on the item did not give Kelvane the keyboard";
  pump_for(std::chrono::milliseconds(ui::ARMING_MS + 100));
  ready_to_press();
  first_press_counts("ctrl_c", "Ctrl+C did not copy", [&] { owner_ctrl_c(); }, copied);
}

// Under picom's sample configuration, or told to fade or dim the windows not in use, the owner's
// first click from another window counts too: Kelvane's window asks to be shown opaque while a
// card stands, which picom grants unless told to override it, and a card dimmed as a whole (black
// laid over it) shows nothing but what Kelvane drew. kwin_x11 raises Kelvane's window on the click
// by a grab of the button it lets go at once, with a Leave and an Enter around the click.
INSTANTIATE_TEST_SUITE_P(Desktops, OwnerComesFromAnotherWindow,
                         testing::Values(Desktop::Openbox, Desktop::OpenboxXcompmgr, Desktop::OpenboxPicomSample,
                                         Desktop::OpenboxPicomInactiveOpacity, Desktop::OpenboxPicomInactiveDim,
                                         Desktop::Kwin, Desktop::KwinComposited),
                         desktop_name);

class OwnerBringsKelvaneToTheFront : public UnderOpenbox {
 protected:
  // Without backing store, as on most desktops without a compositing manager: a window raised
  // shows what lay over it until it draws itself again.
  std::vector<std::string> xephyr_options() const override { return {"-bs"}; }
};

// A window of another program's lay over a corner of the card; the owner clicks into it, then on
// Approve. openbox raises Kelvane over that window with the click: what the card showed there
// was hidden until then, so the click is refused, and the refusal says that Kelvane has only
// just come to the front (no program did anything). On a busy machine the refusal may say instead
// that the screen could not be checked, which is as true: the window is then laid over the corner
// again, and the owner clicks again. The owner's next click, once the card has stood a moment,
// approves.
TEST_P(OwnerBringsKelvaneToTheFront, AndTheClickAsksAgain) {
  start_desktop(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  XRectangle const card = on_screen(ui().overlay_card);
  std::string said;
  for (int round = 0; round < 3 && said != BROUGHT_TO_FRONT; ++round) {
    ui().toast.clear();
    support::ManagedWindow over_corner(agent_, card.x - 150, card.y - 100, 200, 130, "Editor");
    ASSERT_TRUE(moved_until(over_corner.id(), card.x - 150, card.y - 100, [&] { return meets(over_corner.frame_box(), card); }))
        << "the window is not over the card";
    XRectangle const framed = over_corner.frame_box();
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::Approve).has_value(); }, 20s));
    auto const approve = region_of(ui::ActionKind::Approve);
    ASSERT_FALSE(meets(framed, on_screen(*approve))) << "the window lies over Approve";
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::WindowOver; }, 20s))
        << "the watch of the screen never saw the window over the card";
    look_for_a_moment();

    click_into(over_corner);
    press(Hand::Person, ui::ActionKind::Approve);
    ASSERT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s)) << "the click was neither refused nor told";
    said = std::string(ui().toast.as_str());
    pump_for(300ms);
    ASSERT_FALSE(answered(answer)) << "the click that brought Kelvane to the front approved";
    ASSERT_TRUE(said == BROUGHT_TO_FRONT || screen_unchecked(said)) << said;
  }
  EXPECT_EQ(said, BROUGHT_TO_FRONT);

  owner_approves(answer, "the owner's next click did not approve");
}

INSTANTIATE_TEST_SUITE_P(Desktops, OwnerBringsKelvaneToTheFront,
                         testing::Values(Desktop::Openbox, Desktop::OpenboxXcompmgr, Desktop::Kwin), desktop_name);

// Where the owner puts Kelvane's window decides nothing but what they read: with an item's page
// behind an approval card, the window dragged past the screen's right edge (150 px, and 40) while
// the card and its buttons stay wholly in view, the page's Copy buttons past the edge do not hold
// Approve off; nor does another program's window kept above Kelvane's right side, clear of the
// card (as a video player is). The owner's first press approves.
TEST_F(UnderOpenbox, WhatLiesBesideTheCardHoldsNothingOff) {
  start_desktop(Desktop::Openbox);
  if (IsSkipped() || HasFatalFailure()) return;
  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
  int const screen_width = DisplayWidth(agent_, DefaultScreen(agent_));
  XRectangle const home = support::WindowManager::screen_box(agent_, kelvane());
  enum class Beside { PastTheEdge, WindowAbove };
  struct Case {
    char const* how;
    Beside beside;
    int reach;  // px past the edge, or of Kelvane's right side under the other window
  } const cases[] = {
      {"150 px past the right edge", Beside::PastTheEdge, 150},
      {"40 px past the right edge", Beside::PastTheEdge, 40},
      {"a window kept above the right 120 px", Beside::WindowAbove, 120},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    auto answer = ask_to_run(*key_);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    std::unique_ptr<support::ManagedWindow> above;
    if (c.beside == Beside::PastTheEdge) {
      XMoveWindow(agent_, kelvane(), screen_width - home.width + c.reach, home.y);
      XSync(agent_, False);
      ASSERT_TRUE(pump_until([&] {
        XRectangle const now = support::WindowManager::screen_box(agent_, kelvane());
        return now.x + now.width >= screen_width + c.reach - 2;
      }, 20s)) << "openbox did not let the window past the edge";
    } else {
      XMoveWindow(agent_, kelvane(), home.x, home.y);
      XSync(agent_, False);
      XRectangle const ours = support::WindowManager::screen_box(agent_, kelvane());
      above = std::make_unique<support::ManagedWindow>(agent_, ours.x + ours.width - c.reach, ours.y + 40, 300,
                                                       ours.height - 80, "Video");
      keep_above(above->id());
      XSetInputFocus(agent_, kelvane(), RevertToParent, CurrentTime);
      XSync(agent_, False);
      ASSERT_TRUE(pump_until([&] { return focused(); }, 20s));
    }
    drawn();
    XRectangle const card = on_screen(ui().overlay_card);
    ASSERT_GE(card.x, 0);
    ASSERT_LE(card.x + card.width, screen_width) << "the card is not wholly in view";
    if (above) {
      ASSERT_FALSE(meets(above->frame_box(), card)) << "the window above lies over the card";
    }
    shows_plainly();
    // The first press counts; only a machine too busy for the screen's looks to keep up may have
    // it pressed again.
    for (int attempt = 0; attempt < 3 && !answered(answer); ++attempt) {
      ui().toast.clear();  // the refusal stands in the card: the card stands again without it first
      ready_to_press();
      press(Hand::Person, ui::ActionKind::Approve);
      EXPECT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s));
      if (ui().toast.as_str() != BUSY) break;
    }
    EXPECT_TRUE(answered(answer)) << "the owner's press did not approve; the toast says: " << ui().toast.as_str();
    ASSERT_TRUE(pump_until([&] { return answered(answer); }, 20s));
    EXPECT_TRUE(answer.get().ok);
  }
}

// The item's page with its lowest rows past the screen's bottom and the password's row in view:
// the owner's Copy copies, and a refusal's note stands where the owner can see it, on the screen.
TEST_F(UnderOpenbox, CopyInViewCopiesAndItsRefusalIsSeen) {
  start_desktop(Desktop::Openbox);
  if (IsSkipped() || HasFatalFailure()) return;
  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s))
      << "the item's password row is not drawn; the toast says: " << ui().toast.as_str();
  int const screen_height = DisplayHeight(agent_, DefaultScreen(agent_));
  XRectangle const home = support::WindowManager::screen_box(agent_, kelvane());
  XRectangle const copy = on_screen(*region_of(ui::ActionKind::CopyPassword));
  // The password's row ends some 60 px above the screen's foot; what lies below it does not show.
  int const down = screen_height - 60 - (copy.y + copy.height);
  ASSERT_LT(home.y + home.height + down, screen_height + 400);
  XMoveWindow(agent_, kelvane(), home.x, home.y + down);
  XSync(agent_, False);
  ASSERT_TRUE(pump_until([&] {
    XRectangle const now = support::WindowManager::screen_box(agent_, kelvane());
    return now.y + now.height > screen_height + 20;
  }, 20s)) << "openbox did not let the window past the screen's foot";
  drawn();

  press(Hand::Xtest, ui::ActionKind::CopyPassword);
  ASSERT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s));
  std::string const toast(ui().toast.as_str());
  drawn();
  std::optional<ui::Rect> const shown =
      text_box_where([&](std::string_view drawn) { return !drawn.empty() && toast.starts_with(drawn); });
  ASSERT_TRUE(shown.has_value()) << "the note " << toast << " is not drawn";
  XRectangle const note = on_screen(*shown);
  EXPECT_LE(note.y + note.height, screen_height) << "the note stands past the screen's foot: " << toast;
  EXPECT_FALSE(clipboard_holds(AGENT_ITEM_PASSWORD));

  EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                            [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); }))
      << "the owner's press did not copy; the toast says: " << ui().toast.as_str();
}

// picom told to fade the windows not in use whatever their own opacity says shows Kelvane's
// window faded while another window has the focus. The owner's click on Approve is refused while
// the card shows faded, and the refusal says so (no program drew anything); once the card shows
// plainly and has for the arming time, the owner's click approves. The click itself brings
// Kelvane the focus, and picom fades the window back in over a few frames: where it has done so
// by the time Kelvane reads the screen at the press, the refusal says the card was shown faded
// until just now.
TEST_F(UnderOpenbox, AClickOnAFadedCardSaysItIsFaded) {
  start_desktop(Desktop::OpenboxPicomOverride);
  if (IsSkipped() || HasFatalFailure()) return;
  kelvane_in_the_corner();
  auto other = window_beside_kelvane();
  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  click_into(*other);
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::Faded; }, 20s))
      << "the watch of the screen never saw Kelvane's window faded";
  look_for_a_moment();

  press(Hand::Person, ui::ActionKind::Approve);
  EXPECT_TRUE(pump_until([&] { return ui().toast.as_str() == FADED || ui().toast.as_str() == FADED_UNTIL_NOW; }, 20s))
      << ui().toast.as_str();
  pump_for(300ms);
  EXPECT_FALSE(answered(answer)) << "the click on the faded card approved";

  ASSERT_TRUE(pump_until([&] { return focused() && history().now == shell::Seen::AsDrawn; }, 20s))
      << "Kelvane's window never showed plainly";
  owner_approves(answer, "the owner's click did not approve once the card showed plainly");
}

}  // namespace
}  // namespace kelvane::main::apptest
