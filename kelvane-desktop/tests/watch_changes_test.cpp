// Every change a program of the owner's session makes over the card or to Kelvane's window is met,
// in the running App on the nested display (agent_fixture.hpp):
// - a program floods Kelvane's window with writes of its own opacity (the same value, thousands of
//   times) to hold the watch's readings back behind them, then keeps a decoy over the card alive
//   by redrawing one of its pixels every few milliseconds, and takes it away at the owner's press;
// - a program sets Kelvane's window's shape once and ends: the shape is set back, and blocks
//   nothing after;
// - a program writes or deletes Kelvane's window's opacity: the card is watched anew, and the
//   owner is told what the write did (with no compositing manager, nothing was made see-through);
// - a program makes a window inside Kelvane's, or puts one there, or changes Kelvane's window
//   itself (a border of its own, a window of its own around it): each is told as what it was, and
//   a window far from the card holds no press off.
// First: X11's headers define macros (Bool) that the project's names would take.
#include "agent_fixture.hpp"
#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/screen_swap.hpp"
#include "press_times.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <optional>
#include <thread>

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view DREW_OVER_JUST_NOW =
    "Another program drew over this card just now, so Kelvane did nothing. Try again.";
constexpr std::string_view DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane did nothing.";
constexpr std::string_view NOT_WATCHED = "Kelvane could not check the screen just now, so it did nothing. Press again.";
constexpr std::string_view WINDOW_CHANGED_BY_PROGRAM =
    "Another program changed Kelvane's window just now, so Kelvane did nothing. Try again.";
constexpr std::string_view SEE_THROUGH_JUST_NOW =
    "Another program made this card see-through just now, so Kelvane did nothing. Try again.";
constexpr std::string_view FADED_JUST_NOW =
    "This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.";
constexpr std::string_view COVERED_JUST_NOW =
    "Another window covered part of this card just now, so Kelvane did nothing. Try again.";
constexpr std::string_view WINDOW_CHANGED =
    "Another program changed Kelvane's window, so Kelvane did nothing. Try again.";
constexpr std::string_view WINDOW_PUT_INSIDE =
    "A program put a window into Kelvane's window just now, so Kelvane did nothing. Try again.";

constexpr unsigned long OPAQUE = 0xFFFFFFFFul;

// A program of the owner's session, on a thread with a connection of its own: it writes
// Kelvane's own opacity value on Kelvane's window `writes` times, then shows Approve and Deny in
// each other's places (drawn on the root over every window) and keeps that decoy alive by drawing
// one of its pixels again every 4 ms, so that no two changes of the screen lie far apart. At the
// owner's raw press it puts Kelvane's pixels back at once and stops (after 10 s without one, it
// puts them back and begins again).
class DecoyChain {
 public:
  DecoyChain(std::string const& display_name, ::Window kelvane, support::ScreenBox a, support::ScreenBox b, int writes)
      : display_(XOpenDisplay(display_name.c_str())), kelvane_(kelvane), writes_(writes) {
    EXPECT_NE(display_, nullptr);
    if (display_ == nullptr) return;
    swap_.emplace(display_, a, b);
    EXPECT_TRUE(support::select_raw_presses(display_)) << "the nested server has no XInput 2.2";
    thread_ = std::thread([this] { run(); });
  }
  ~DecoyChain() {
    if (display_ == nullptr) return;
    stop_ = true;
    thread_.join();
    swap_.reset();
    XCloseDisplay(display_);
  }
  DecoyChain(DecoyChain const&) = delete;
  DecoyChain& operator=(DecoyChain const&) = delete;

  // The decoy stands now (after its writes); how many decoys stood; whether the press came.
  bool standing() const { return standing_.load(); }
  int decoys() const { return decoys_.load(); }
  bool pressed() const { return pressed_.load(); }

 private:
  bool raw_press_came() {
    if (support::raw_press_came(display_)) pressed_ = true;
    return pressed_.load();
  }
  void run() {
    Atom const opacity = XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False);
    long const ours[] = {static_cast<long>(OPAQUE)};
    while (!stop_.load() && !pressed_.load()) {
      for (int i = 0; i < writes_; ++i)
        XChangeProperty(display_, kelvane_, opacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(ours), 1);
      XSync(display_, False);
      swap_->lie();
      XSync(display_, False);
      standing_ = true;
      ++decoys_;
      auto const until = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < until && !stop_.load() && !raw_press_came()) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        (void)::poll(&fd, 1, 4);
        swap_->lie_again_at_one_pixel();
      }
      swap_->truth();
      XSync(display_, False);
      standing_ = false;
    }
  }

  Display* display_;
  ::Window kelvane_;
  int writes_;
  std::optional<support::ScreenSwap> swap_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> standing_{false};
  std::atomic<bool> pressed_{false};
  std::atomic<int> decoys_{0};
  std::thread thread_;
};

class WatchChanges : public AgentFixture {
 protected:
  support::ScreenBox box_of(ui::ActionKind kind) {
    auto const rect = region_of(kind);
    EXPECT_TRUE(rect.has_value());
    XRectangle const r = on_screen(rect.value_or(ui::Rect{}));
    return {r.x, r.y, r.width, r.height};
  }

  // Kelvane's window's opacity as another client reads it (none: it has none).
  std::optional<unsigned long> opacity_now() {
    Atom const opacity = XInternAtom(agent_, "_NET_WM_WINDOW_OPACITY", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(agent_, kelvane(), opacity, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
            Success ||
        data == nullptr || items != 1) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    unsigned long const value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
    XFree(data);
    return value;
  }

  // The owner clicks where the pointer rests, and waits for what the click does.
  void click_here(std::future<client::Reply> const& answer) {
    PressTimes times(nested_->display_name());
    ui().toast.clear();
    nested_->click();
    EXPECT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s)) << "the click did nothing";
    press_at_ = times.latest();
  }

  // Whether the refusal of the last click tells what the program did (one of `told`), or truly
  // that the screen could not be checked just then.
  bool refusal_is_true(std::vector<std::string_view> const& told) {
    return std::ranges::find(told, ui().toast.as_str()) != told.end() || told_the_screen_went_unchecked(press_at_);
  }

  std::optional<Time> press_at_;  // the server's time of the last click, once it was answered
};

// The owner's hand rests on Approve. A program writes Kelvane's own opacity value on its window
// 9,000 times, then keeps a decoy (Approve and Deny swapped) alive by drawing one of its pixels
// again every 4 ms, and takes it away at the owner's raw press. The writes do not
// hold the reports of the decoy back, each write is another program's change, and the decoy stands
// unread no longer than the bound: the owner's click while it goes on approves nothing.
TEST_F(WatchChanges, ADecoyKeptAliveBehindAFloodOfOpacityWritesApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  ready_to_press();
  auto chain = std::make_unique<DecoyChain>(nested_->display_name(), kelvane(), box_of(ui::ActionKind::Approve),
                                            box_of(ui::ActionKind::Deny), 9000);
  ASSERT_TRUE(pump_until([&] { return chain->standing(); }, 60s)) << "the program's decoy never stood";
  pump_for(60ms);  // the owner reads the decoy a moment
  click_here(answer);
  EXPECT_FALSE(answered(answer)) << "the click the decoy was taken away at approved, after " << chain->decoys()
                                 << " decoys";
  std::string_view const said = ui().toast.as_str();
  EXPECT_TRUE(said == WINDOW_CHANGED_BY_PROGRAM || said == DREW_OVER_JUST_NOW || said == DRAWN_OVER ||
              said == NOT_WATCHED)
      << said;
  EXPECT_TRUE(pump_until([&] { return chain->pressed(); }, 20s)) << "the program never saw the owner's press";
  chain.reset();
  owner_approves(answer, "the owner's press did not approve once the program was done");
}

// A program sets Kelvane's window's shape one pixel narrower, once, and ends. The shape is set
// back, and the owner's press approves after it, as before.
TEST_F(WatchChanges, AShapeSetOnceIsSetBackAndBlocksNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  drawn();
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(agent_, kelvane(), &a), 0);
  {
    Display* program = XOpenDisplay(nested_->display_name().c_str());
    ASSERT_NE(program, nullptr);
    XRectangle narrower{0, 0, static_cast<unsigned short>(a.width - 1), static_cast<unsigned short>(a.height)};
    XShapeCombineRectangles(program, kelvane(), ShapeBounding, 0, 0, &narrower, 1, ShapeSet, Unsorted);
    XSync(program, False);
    XCloseDisplay(program);
  }
  auto const shaped = [&] {
    Bool bounding = False, clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(agent_, kelvane(), &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
    return bounding == True;
  };
  ASSERT_TRUE(pump_until([&] { return !shaped(); }, 20s)) << "the program's shape was never set back";
  owner_approves(answer, "the owner's press did not approve once the program was done");
}

// A program writes Kelvane's window's opacity once, or deletes it. The card is watched anew and
// the opacity set back; the owner's click right after is refused, and told what the write did: with
// no compositing manager nothing was made see-through, whatever the value. Then the owner's press
// approves.
TEST_F(WatchChanges, AnOpacityWriteIsToldAsWhatItDid) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    char const* how;
    std::optional<unsigned long> value;  // none: deleted
    bool compositing;
    std::vector<std::string_view> told;
  } const cases[] = {
      {"0xfffffffe, no compositing manager", 0xFFFFFFFEul, false, {WINDOW_CHANGED_BY_PROGRAM}},
      {"deleted, no compositing manager", std::nullopt, false, {WINDOW_CHANGED_BY_PROGRAM}},
      {"Kelvane's own value written again", OPAQUE, false, {WINDOW_CHANGED_BY_PROGRAM}},
      // What lies under the card shows through it until the value is set back: a reading may
      // have caught that too.
      {"half, under xcompmgr", 0x7FFFFFFFul, true, {SEE_THROUGH_JUST_NOW, DREW_OVER_JUST_NOW, FADED_JUST_NOW}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<support::CompositingManager> manager;
    if (c.compositing) {
      if (!support::CompositingManager::installed()) continue;
      std::string why_not;
      manager = support::CompositingManager::start(nested_->display_name(), why_not);
      ASSERT_TRUE(manager) << why_not;
    }
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    ready_to_press();
    ASSERT_TRUE(pump_until([&] { return opacity_now() == OPAQUE; }, 20s)) << "the window never asked to be opaque";
    uint64_t const looks = history().readings;
    Atom const opacity = XInternAtom(agent_, "_NET_WM_WINDOW_OPACITY", False);
    if (c.value) {
      long const written[] = {static_cast<long>(*c.value)};
      XChangeProperty(agent_, kelvane(), opacity, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char const*>(written), 1);
    } else {
      XDeleteProperty(agent_, kelvane(), opacity);
    }
    XSync(agent_, False);
    // The watch has taken the write once a look made after it has come.
    ASSERT_TRUE(pump_until([&] { return history().readings > looks + 1 && opacity_now() == OPAQUE; }, 20s))
        << "the opacity was not set back: " << opacity_now().value_or(0);
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::AsDrawn; }, 20s))
        << "the card was never shown as drawn again";
    click_here(answer);
    EXPECT_FALSE(answered(answer)) << "the click right after the program's write approved";
    EXPECT_TRUE(refusal_is_true(c.told)) << ui().toast.as_str();
    owner_approves(answer, "the owner's press did not approve once the program was done");
  }
}

// The owner's hand rests on Approve. A program makes a window inside Kelvane's and drops it
// again, or puts a window of its own into Kelvane's: the owner's click right after is refused only
// where the window may have lain over the card, and told as what Kelvane saw: a window over the
// card, or a window put into Kelvane's where it could not tell where it lies. One made far from
// the card, a cheap way to keep every press refused, holds no press off.
TEST_F(WatchChanges, AWindowInsideKelvanesIsToldAsWhereItLies) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  struct Case {
    char const* how;
    std::function<void(XRectangle card)> change;
    std::vector<std::string_view> told;  // empty: the click approves
  } const cases[] = {
      {"made and dropped in a corner far from the card",
       [&](XRectangle) {
         ::Window const made = XCreateWindow(agent_, kelvane(), 1, 1, 1, 1, 0, CopyFromParent, InputOutput,
                                             CopyFromParent, CWOverrideRedirect, &unmanaged);
         XMapWindow(agent_, made);
         XSync(agent_, False);
         XDestroyWindow(agent_, made);
       },
       {}},
      {"made and dropped over the card",
       [&](XRectangle card) {
         int left = 0, top = 0;
         ::Window child = None;
         XTranslateCoordinates(agent_, DefaultRootWindow(agent_), kelvane(), card.x, card.y, &left, &top, &child);
         ::Window const made = XCreateWindow(agent_, kelvane(), left + 4, top + 4, 8, 8, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
         XMapWindow(agent_, made);
         XSync(agent_, False);
         XDestroyWindow(agent_, made);
       },
       {COVERED_JUST_NOW, DREW_OVER_JUST_NOW}},
      // Put there from elsewhere, its size is not told: it could lie over the card.
      {"put into Kelvane's window from elsewhere",
       [&](XRectangle) {
         ::Window const made = XCreateWindow(agent_, DefaultRootWindow(agent_), 0, 0, 2, 2, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
         XSync(agent_, False);
         XReparentWindow(agent_, made, kelvane(), 1, 1);
         XSync(agent_, False);
         XDestroyWindow(agent_, made);
       },
       {WINDOW_PUT_INSIDE}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    ready_to_press();
    uint64_t const looks = history().readings;
    c.change(on_screen(ui().overlay_card));
    XSync(agent_, False);
    // The watch has taken the change once a look made after it has come.
    ASSERT_TRUE(pump_until([&] { return history().readings > looks + 1; }, 20s));
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::AsDrawn; }, 20s))
        << "the card was never shown as drawn again";
    click_here(answer);
    if (c.told.empty()) {
      // Where a stall of the watch's looks truly left the screen unchecked, the owner presses again.
      if (!answered(answer) && told_the_screen_went_unchecked(press_at_)) {
        owner_approves(answer, "the owner's press did not approve after the screen went unchecked");
        continue;
      }
      EXPECT_TRUE(answered(answer)) << "the click was refused: " << ui().toast.as_str();
      if (answered(answer)) {
        client::Reply const reply = answer.get();
        EXPECT_TRUE(reply.ok) << reply.text;
      }
      continue;
    }
    EXPECT_FALSE(answered(answer)) << "the click right after the program's window approved";
    EXPECT_TRUE(refusal_is_true(c.told)) << ui().toast.as_str();
    owner_approves(answer, "the owner's press did not approve once the program was done");
  }
}

// A program makes 70,000 windows inside Kelvane's, far from the card, and moves Kelvane's window:
// more windows than the server's answer about the window tree counts in its 16 bits, which once
// ended Kelvane at its next look at the tree, its own at the owner's press or SDL2's at the move.
// Kelvane goes on, takes the move, and the owner's click on Approve then approves, as for one
// window there. The program makes the windows as fast as they can be made: one connection, no
// answer waited for until the last.
TEST_F(WatchChanges, SeventyThousandWindowsInsideKelvanesHoldNoPressOff) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  Display* const program = XOpenDisplay(nested_->display_name().c_str());
  ASSERT_NE(program, nullptr);
  xcb_connection_t* const x = XGetXCBConnection(program);
  uint32_t const unmanaged[] = {1};
  for (int i = 0; i < 70'000; ++i)
    xcb_create_window(x, XCB_COPY_FROM_PARENT, xcb_generate_id(x), static_cast<xcb_window_t>(kelvane()), 1, 1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, unmanaged);
  int before_x = 0;
  int before_y = 0;
  SDL_GetWindowPosition(app_->main_window->sdl(), &before_x, &before_y);
  uint32_t const moved[] = {static_cast<uint32_t>(before_x + 16), static_cast<uint32_t>(before_y + 8)};
  xcb_configure_window(x, static_cast<xcb_window_t>(kelvane()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, moved);
  std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
  ASSERT_EQ(xcb_connection_has_error(x), 0);
  ASSERT_TRUE(pump_until(
      [&] {
        int now_x = 0;
        int now_y = 0;
        SDL_GetWindowPosition(app_->main_window->sdl(), &now_x, &now_y);
        return now_x == before_x + 16 && now_y == before_y + 8;
      },
      120s))
      << "the move never reached Kelvane";
  pointer_onto(ui::ActionKind::Approve);
  ready_to_press();
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::AsDrawn; }, 120s))
      << "the card was never shown as drawn again";
  ui().toast.clear();
  nested_->click();
  // Each look at what lies over the card asks of the 70,000; the wait is a fail-safe.
  EXPECT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 120s)) << "the click did nothing";
  EXPECT_TRUE(answered(answer)) << "the click was refused: " << ui().toast.as_str();
  if (answered(answer)) {
    client::Reply const reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.text;
  }
  XCloseDisplay(program);
}

// A program changes Kelvane's window itself: a border of its own on it, or a window of its own with
// a title, into which it puts Kelvane's (no window manager runs here). The owner's press on
// Approve is refused, and says that a program changed Kelvane's window; the border is set back.
// Once the program is done, the owner's press approves.
TEST_F(WatchChanges, AProgramsChangeOfKelvanesWindowIsTold) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    char const* how;
    std::function<void()> change;
    std::function<void()> undo;
  };
  ::Window frame = None;
  Case const cases[] = {
      {"a border of 12 pixels on it",
       [&] { XSetWindowBorderWidth(agent_, kelvane(), 12); },
       [&] { XSetWindowBorderWidth(agent_, kelvane(), 0); }},
      {"put into a window with a title of its own",
       [&] {
         XWindowAttributes a{};
         XGetWindowAttributes(agent_, kelvane(), &a);
         frame = XCreateSimpleWindow(agent_, DefaultRootWindow(agent_), a.x, a.y, a.width, a.height + 30, 0, 0,
                                     0xFFFFFF);
         XMapWindow(agent_, frame);
         XReparentWindow(agent_, kelvane(), frame, 0, 30);
       },
       [&] {
         XWindowAttributes a{};
         XGetWindowAttributes(agent_, frame, &a);
         XReparentWindow(agent_, kelvane(), DefaultRootWindow(agent_), a.x, a.y + 30);
         XDestroyWindow(agent_, frame);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    c.change();
    XSync(agent_, False);
    ready_to_press();
    press(Hand::Person, ui::ActionKind::Approve);
    EXPECT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s))
        << "the press was refused with nothing said";
    EXPECT_FALSE(answered(answer)) << "the press approved in the program's window";
    EXPECT_EQ(ui().toast.as_str(), WINDOW_CHANGED);
    c.undo();
    XSync(agent_, False);
    owner_approves(answer, "the owner's press did not approve once the program was done");
  }
}

}  // namespace
}  // namespace kelvane::main::apptest
