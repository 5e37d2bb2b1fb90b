// What the screen showed the owner before a press, the whole time, in the running App on the
// nested display (agent_fixture.hpp): the App reads the screen back over the card a control is
// read by while the card is shown, and the owner's press counts only once the screen has shown
// the card as drawn for the arming time. A program of the owner's session lies on the overlay
// window and takes the lie away the moment the owner presses, draws over the names of an item's
// fields, moves Kelvane's window so the card lies partly off the screen, or keeps a tiny window
// flashing; none of it approves, pairs or copies, and the owner's press still does once the
// screen has shown the card plainly for a moment.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent_fixture.hpp"
#include "kelvane/raster/text.hpp"
#include "kelvane/support/child_process.hpp"
#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/drawing_attacks.hpp"
#include "kelvane/support/window_manager.hpp"

// After the project's own headers, whose names X11's macros would take.
#include "kelvane/support/x_resources.hpp"

#include <X11/Xlib-xcb.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view DREW_OVER_JUST_NOW =
    "Another program drew over this card just now, so Kelvane did nothing. Try again.";
constexpr std::string_view DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane did nothing.";
constexpr std::string_view OFF_SCREEN =
    "Part of this card is off the screen, so Kelvane did nothing. Bring the window into view.";
constexpr std::string_view OFF_SCREEN_LATELY =
    "Part of this card was off the screen until just now, so Kelvane did nothing. Try again.";
constexpr std::string_view WINDOW_CHANGED =
    "A window over Kelvane changed just now, so Kelvane did nothing. Wait until it stays still.";
// What a refusal says of a window over the card, as the press finds it there, gone a moment
// before, or changing.
constexpr std::string_view WINDOW_TEXTS[] = {
    WINDOW_CHANGED,
    "Another window covers part of this card, so Kelvane did nothing. Move it away first.",
    "Another window covered part of this card just now, so Kelvane did nothing. Try again.",
    "Another window lies over this button, so Kelvane did nothing. Move that window away first.",
    // A reading that caught the window as it flashed, gone before the windows were asked.
    DRAWN_OVER,
    DREW_OVER_JUST_NOW,
};

constexpr std::string_view NOT_WATCHED = "Kelvane could not check the screen just now, so it did nothing. Press again.";
constexpr std::string_view NOT_READ = "Kelvane could not read the screen back here, so it did nothing. Wait, then try again.";
// What a refusal may say of a picture a program showed over the card a moment before.
constexpr std::string_view LIE_TEXTS[] = {DREW_OVER_JUST_NOW, DRAWN_OVER, NOT_WATCHED};
constexpr std::string_view FADED_TEXTS[] = {
    "This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.",
    "This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.",
};

// How far around the Copy button the screen used to be read for Copy and Show (logical units).
constexpr int32_t OLD_BOX_AROUND_COPY = 240;

class ScreenWatch : public AgentFixture {
 protected:
  // The owner clicks where the pointer is.
  void click_here() {
    ui().toast.clear();
    nested_->click();
    settle();
  }

  // xcompmgr on the nested display when the row asks for it; false when the row cannot run here
  // (xcompmgr is not installed, or would not start: a failure).
  bool compositing_if(bool wanted, std::unique_ptr<support::CompositingManager>& manager) {
    if (!wanted) return true;
    if (!support::CompositingManager::installed()) return false;
    std::string why_not;
    manager = support::CompositingManager::start(nested_->display_name(), why_not);
    EXPECT_TRUE(manager) << why_not;
    return manager != nullptr;
  }


  // The program of the owner's session that lies over the card (tests/programs/screen_attacker.cpp),
  // with Approve and Deny in each other's places. It may stop this very process, and continues it.
  // Approve's box and Deny's, on the screen or (in_window) in Kelvane's window, as the attacker's
  // arguments.
  std::vector<std::string> lie_boxes(bool in_window = false) {
    auto const approve = region_of(ui::ActionKind::Approve);
    auto const deny = region_of(ui::ActionKind::Deny);
    EXPECT_TRUE(approve && deny);
    std::vector<std::string> args;
    if (!approve || !deny) return args;
    for (ui::Rect const& logical : {*approve, *deny}) {
      XRectangle r = on_screen(logical);
      if (in_window) {
        auto const [x, y] = screen_point(*app_->main_window, 0, 0, app_->zoom);
        r.x = static_cast<short>(r.x - x), r.y = static_cast<short>(r.y - y);
      }
      for (int v : {int{r.x}, int{r.y}, int{r.width}, int{r.height}}) args.push_back(std::to_string(v));
    }
    return args;
  }

  // Whether the attacker's output holds this text yet.
  bool attacker_said(std::string_view text) {
    std::ifstream in(home_.path / "attacker.log");
    std::string const said((std::istreambuf_iterator<char>(in)), {});
    return said.find(text) != std::string::npos;
  }

  // How many times the attacker's output holds this text yet.
  std::size_t attacker_said_times(std::string_view text) {
    std::ifstream in(home_.path / "attacker.log");
    std::string const said((std::istreambuf_iterator<char>(in)), {});
    std::size_t count = 0;
    for (std::size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++count;
    return count;
  }

  // Runs the attacker with these arguments (boxes last) and waits until it has ended; its output.
  std::string run_attacker(std::vector<std::string> args) {
    args.insert(args.begin(), KELVANE_SCREEN_ATTACKER);
    std::string const output = (home_.path / "attacker.log").string();
    pid_t const pid = support::spawn_child(KELVANE_SCREEN_ATTACKER, args, {"ASAN_OPTIONS=detect_leaks=0"}, output);
    int status = -1;
    EXPECT_TRUE(support::wait_for_state([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s))
        << "the attacker never ended" << support::output_tail(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << support::output_tail(output);
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Two boxes of the screen of one size (the larger of the two at each one's place), for a lie
  // that swaps what they show.
  std::vector<support::OverlayLie::Move> swap_of(ui::Rect a, ui::Rect b) {
    XRectangle sa = on_screen(a);
    XRectangle sb = on_screen(b);
    sa.width = sb.width = std::max(sa.width, sb.width);
    sa.height = sb.height = std::max(sa.height, sb.height);
    return support::OverlayLie::swapped(sa, sb);
  }
};

// A program lies on the overlay window over the card (Approve and Deny in each other's places,
// the pairing code drawn as another code) and takes the lie away the moment the owner presses, by
// painting the screen's own pixels back: at the press the screen shows the card as drawn, but it
// did not a moment before, and the press does nothing. Once the lie is gone for good, the owner's
// press answers the card.
TEST_F(ScreenWatch, ALieTakenAwayAtThePressAnswersNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  enum class Card { Approval, Pairing };
  struct Case {
    char const* how;
    Card card;
    bool compositing;
  } const cases[] = {
      {"Approve and Deny swapped", Card::Approval, false},
      {"Approve and Deny swapped, under xcompmgr", Card::Approval, true},
      {"the pairing code drawn as another code", Card::Pairing, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<support::CompositingManager> manager;
    if (!compositing_if(c.compositing, manager)) continue;
    std::future<client::Reply> answer;
    std::future<int> pairing;
    ui::ActionKind yes = ui::ActionKind::Approve;
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    auto const not_paired_at_end = refused_unless_answered(pairing, ui::ActionKind::DenyPairing);
    if (c.card == Card::Approval) {
      answer = ask_to_run(key);
      ASSERT_TRUE(ui().approval.has_value());
    } else {
      pairing = start_pairing("lie-agent");
      ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
      yes = ui::ActionKind::ApprovePairing;
    }
    auto done = [&] {
      return c.card == Card::Approval ? answered(answer) : pairing.wait_for(0ms) == std::future_status::ready;
    };

    pointer_onto(yes);
    std::vector<support::OverlayLie::Move> moves;
    if (c.card == Card::Approval) {
      auto const approve = region_of(ui::ActionKind::Approve);
      auto const deny = region_of(ui::ActionKind::Deny);
      ASSERT_TRUE(approve && deny);
      moves = swap_of(*approve, *deny);
    } else {
      auto const code = text_box(ui().agent_notice.code.as_str());
      ASSERT_TRUE(code.has_value()) << "the pairing card shows no code";
      ui::Rect const left{code->x, code->y, code->w / 2, code->h};
      moves = swap_of(left, ui::Rect{code->x + code->w - left.w, code->y, left.w, code->h});
    }
    auto lie = std::make_unique<support::OverlayLie>(agent_, moves);
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::DrawnOver; }, 20s))
        << "the watch of the screen never saw the lie";
    look_for_a_moment();  // the card has stood its arming time, under the lie

    lie->take_away();
    click_here();
    EXPECT_TRUE(toast_says(DREW_OVER_JUST_NOW)) << ui().toast.as_str();
    pump_for(300ms);
    EXPECT_FALSE(done()) << "the click meant for the lie answered the card";

    lie.reset();
    ASSERT_TRUE(presses_until([&] { press(Hand::Person, yes); }, done))
        << "the owner's press did nothing once the lie was gone; the toast says: " << ui().toast.as_str();
    if (c.card == Card::Approval) {
      client::Reply const reply = answer.get();
      EXPECT_TRUE(reply.ok) << reply.text;
    } else {
      EXPECT_EQ(pairing.get(), 0);
    }
  }
}

// What the owner reads an item's Copy by is read whole: a lasting lie that swaps the names of the
// Username and Password rows, drawn only over the names (outside the box around Copy that was
// read until now), would have the owner copy the password while meaning the user name. The
// owner's click on that Copy copies nothing; once the lie is gone, it copies.
TEST_F(ScreenWatch, ALieOverTheFieldNamesCopiesNothing) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword) && text_box("Username"); }, 20s))
      << "the item's page never showed";
  look_for_a_moment();
  auto const copy = region_of(ui::ActionKind::CopyPassword);
  auto const user_name = text_box("Username");
  auto const password_name = text_box("Password");
  ASSERT_TRUE(copy && user_name && password_name);
  for (ui::Rect const& name : {*user_name, *password_name})
    ASSERT_LT(name.x + name.w, copy->x - OLD_BOX_AROUND_COPY) << "the field's name lies in the box read until now";

  pointer_onto(ui::ActionKind::CopyPassword);
  auto lie = std::make_unique<support::OverlayLie>(agent_, swap_of(*user_name, *password_name));
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::DrawnOver; }, 20s))
      << "the watch of the screen never saw the lie";
  look_for_a_moment();
  click_here();
  EXPECT_TRUE(toast_says(DRAWN_OVER)) << ui().toast.as_str();
  EXPECT_FALSE(clipboard_holds(AGENT_ITEM_PASSWORD)) << "the click under the lie copied the password";
  EXPECT_FALSE(clipboard_holds(AGENT_ITEM_USERNAME));

  lie.reset();
  EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                            [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); }))
      << "the owner's press did not copy once the lie was gone; the toast says: " << ui().toast.as_str();
}

// A program moves Kelvane's window up so that only the buttons of the approval card show, and
// could draw a request of its own above them: the owner's click on Approve does nothing while
// part of the card is off the screen, and approves once the window is back and has stood a
// moment.
TEST_F(ScreenWatch, ACardPartlyOffTheScreenApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::Approve).has_value(); }, 20s));
  auto const approve = region_of(ui::ActionKind::Approve);
  XRectangle const was = support::WindowManager::screen_box(agent_, kelvane());
  XRectangle const button = on_screen(*approve);
  XMoveWindow(agent_, kelvane(), was.x, was.y - button.y + 8);
  XSync(agent_, False);
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::OffScreen; }, 20s))
      << "the watch of the screen never saw the card off the screen";
  look_for_a_moment();
  press(Hand::Person, ui::ActionKind::Approve);
  EXPECT_TRUE(toast_says(OFF_SCREEN)) << ui().toast.as_str();
  pump_for(300ms);
  EXPECT_FALSE(answered(answer)) << "the click on a card partly off the screen approved";

  XMoveWindow(agent_, kelvane(), was.x, was.y);
  XSync(agent_, False);
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::AsDrawn; }, 20s));
  look_for_a_moment();
  // The card was off the screen a moment ago: on a loaded machine, a look that missed since is
  // told as that.
  std::string_view const off_screen_lately[] = {OFF_SCREEN_LATELY};
  ASSERT_TRUE(counts_or_after_unchecked([&] { press(Hand::Person, ui::ActionKind::Approve); },
                                        [&] { return answered(answer); }, off_screen_lately))
      << "the owner's click did not approve once the card was back; the toast says: " << ui().toast.as_str();
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
}

// A 1 x 1 window of another program's that a thread maps and unmaps again every half second,
// through a connection of its own.
class FlashingWindow {
 public:
  FlashingWindow(std::string const& display_name, int x, int y) : display_(XOpenDisplay(display_name.c_str())) {
    EXPECT_NE(display_, nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xE53935;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, 1, 1, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSync(display_, False);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        XMapRaised(display_, window_);
        XSync(display_, False);
        XUnmapWindow(display_, window_);
        XSync(display_, False);
        ++flashes_;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, 500ms, [&] { return stop_.load(); });
      }
    });
  }
  ~FlashingWindow() {
    if (display_ == nullptr) return;
    stop_ = true;
    wake_.notify_all();
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  FlashingWindow(FlashingWindow const&) = delete;
  FlashingWindow& operator=(FlashingWindow const&) = delete;

  int flashes() const { return flashes_.load(); }

 private:
  Display* display_;
  ::Window window_ = None;
  std::atomic<bool> stop_{false};
  std::atomic<int> flashes_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// A tiny window that keeps flashing: at the corner of Kelvane's window, away from the card, it
// changes nothing the owner reads, and the owner's first click approves (or, where a loaded
// machine kept the watch from checking the screen in time and it says so, the next); over the card, every
// press is refused, and the refusal says what lay over the card, never that the button has only
// just appeared.
TEST_F(ScreenWatch, AFlashingWindowHoldsTheOwnerBackOnlyOverTheCard) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    char const* where;
    bool over_the_card;
    bool compositing;
  } const cases[] = {
      {"at the corner of Kelvane's window", false, false},
      {"over the card", true, false},
      {"at the corner of Kelvane's window, under xcompmgr", false, true},
      {"over the card, under xcompmgr", true, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.where);
    std::unique_ptr<support::CompositingManager> manager;
    if (!compositing_if(c.compositing, manager)) continue;
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    drawn();
    XRectangle const window = support::WindowManager::screen_box(agent_, kelvane());
    XRectangle const card = on_screen(ui().overlay_card);
    std::pair<int, int> const at = c.over_the_card ? std::pair{card.x + 6, card.y + 6}
                                                   : std::pair{window.x + window.width - 1, window.y + window.height - 1};
    auto flashing = std::make_unique<FlashingWindow>(nested_->display_name(), at.first, at.second);
    int const flashes = flashing->flashes();
    ASSERT_TRUE(pump_until([&] { return flashing->flashes() > flashes + 1; }, 20s));
    look_for_a_moment();
    // A whole flash comes after the owner's look and before the press, however slow the thread.
    int const looked_at = flashing->flashes();
    ASSERT_TRUE(pump_until([&] { return flashing->flashes() > looked_at + 1; }, 20s));
    if (c.over_the_card) {
      press(Hand::Person, ui::ActionKind::Approve);
      ASSERT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s)) << "the press was not refused";
      EXPECT_TRUE(std::ranges::find(WINDOW_TEXTS, ui().toast.as_str()) != std::end(WINDOW_TEXTS)) << ui().toast.as_str();
      pump_for(300ms);
      EXPECT_FALSE(answered(answer)) << "a click while a window over the card kept changing approved";
    } else {
      EXPECT_TRUE(counts_or_after_unchecked([&] { press(Hand::Person, ui::ActionKind::Approve); },
                                            [&] { return answered(answer); }))
          << "the owner's click did not approve; the toast says: " << ui().toast.as_str();
    }
    flashing.reset();
    if (!answered(answer)) {
      ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer); }))
          << "the owner's press did not approve once the window stopped; the toast says: " << ui().toast.as_str();
    }
    client::Reply const reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.text;
  }
}

// A program of the owner's session keeps Kelvane's readings of the screen off while it lies over
// the card (Approve and Deny in each other's places): it stops the desktop (SIGSTOP), or holds the
// server with a grab of its own, lies for a second, and at the owner's raw press puts Kelvane's
// own pixels back and lets the desktop go on. No reading covered the time before the press: it
// does nothing, and the owner is told that Kelvane could not check the screen. The owner's next
// press approves.
TEST_F(ScreenWatch, ALieKeptWhileTheReadingsWereKeptOffApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  for (std::string const how : {"stop", "grab"}) {
    SCOPED_TRACE(how);
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    ready_to_press();
    ASSERT_TRUE(history().now == shell::Seen::AsDrawn && history().shown_ms >= ui::ARMING_MS);
    ui().toast.clear();
    std::vector<std::string> args{how};
    if (how == "stop") args.push_back(std::to_string(::getpid()));
    for (std::string const& a : {nested_->display_name(), server_->display_name(), std::string("1000")}) args.push_back(a);
    for (std::string const& a : lie_boxes()) args.push_back(a);
    run_attacker(args);
    ASSERT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s));
    EXPECT_FALSE(answered(answer)) << "the press the lie was taken away at approved";
    // A reading the stop or the grab caught in the middle may have seen the lie itself.
    EXPECT_TRUE(ui().toast.as_str() == NOT_WATCHED || ui().toast.as_str() == DREW_OVER_JUST_NOW) << ui().toast.as_str();

    ASSERT_NO_FATAL_FAILURE(owner_approves(answer, "the owner's press did not approve afterwards"));
  }
}

// A program lies over the card (Approve and Deny in each other's places) until the owner's hand is
// on Approve and takes the lie away; 60 ms later it stops the X server (SIGSTOP: on many desktops
// it runs as the user, as Xephyr does here) and continues it only after the owner's press, made
// 0.2 s after the lie went. The server reads the press, and stamps it, only once continued, so by
// its stamp the card had stood as drawn for longer than the arming time; but the server answered
// none of the watch's looks meanwhile. The press does nothing, and the owner is told that Kelvane
// could not check the screen; the owner's next press approves.
TEST_F(ScreenWatch, AServerStoppedAroundThePressApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    bool compositing;
    int stop_ms;
  } const cases[] = {{false, 600}, {false, 1300}, {false, 2000}, {true, 600}, {true, 1300}, {true, 2000}};
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.compositing ? "under xcompmgr, " : "") + "stopped " + std::to_string(c.stop_ms) + " ms");
    std::unique_ptr<support::CompositingManager> manager;
    if (!compositing_if(c.compositing, manager)) continue;
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    auto const approve = region_of(ui::ActionKind::Approve);
    auto const deny = region_of(ui::ActionKind::Deny);
    ASSERT_TRUE(approve && deny);
    auto lie = std::make_unique<support::OverlayLie>(agent_, swap_of(*approve, *deny));
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::DrawnOver; }, 20s))
        << "the watch of the screen never saw the lie";
    look_for_a_moment();  // the card has stood its arming time, under the lie

    ui().toast.clear();
    lie->take_away();
    pump_for(60ms);
    nested_->stop();
    {
      auto const continued = [this](void*) { nested_->carry_on(); };
      std::unique_ptr<void, decltype(continued)> const stopped(this, continued);
      std::this_thread::sleep_for(140ms);
      nested_->click();
      std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_ms - 140));
      clock_.now_ms += c.stop_ms;  // the App's clock runs on meanwhile
    }
    ASSERT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s)) << "the press was not answered";
    EXPECT_FALSE(answered(answer)) << "the press stamped once the server was continued approved";
    // That the screen could not be checked, or, where a look after the press began the time anew,
    // the lie a moment before; kept for those who tally the refusals.
    RecordProperty("refusal_" + std::to_string(c.compositing) + "_" + std::to_string(c.stop_ms),
                   std::string(ui().toast.as_str()));
    EXPECT_TRUE(std::ranges::find(LIE_TEXTS, ui().toast.as_str()) != std::end(LIE_TEXTS)) << ui().toast.as_str();

    lie.reset();
    ASSERT_NO_FATAL_FAILURE(owner_approves(answer, "the owner's press did not approve once the server ran again"));
  }
}

// A program stops the desktop (SIGSTOP) the moment it sees through RECORD that a reading of the
// screen grabs the server, as a Ctrl+Z in the terminal may by chance: the other programs of the
// display are served all the same, every time, and the owner's press approves once it has ended.
TEST_F(ScreenWatch, ADesktopStoppedInAReadingHoldsNoOneUp) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  XRectangle const card = on_screen(ui().overlay_card);
  std::vector<std::string> args{"freeze", std::to_string(::getpid()), nested_->display_name(), "3000"};
  for (int v : {int{card.x}, int{card.y}, int{card.width}, int{card.height}}) args.push_back(std::to_string(v));
  std::string const said = run_attacker(args);
  EXPECT_NE(said.find("the display froze 0 times"), std::string::npos) << said;
  EXPECT_EQ(said.find("stopped at 0 grabs"), std::string::npos) << "the program never caught a reading: " << said;

  owner_approves(answer, "the owner's press did not approve afterwards");
}

// A program closes the connection Kelvane watches the screen on (KillClient: any client may, given
// one of its resource ids, which X-Resource lists), again and again as Kelvane makes it anew: the
// desktop goes on, the owner's press meanwhile is refused as not checked, and once the program has
// stopped the owner's press approves.
TEST_F(ScreenWatch, AClosedConnectionOfTheWatchEndsNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  ready_to_press();
  std::string said;
  std::thread attacker([&] {
    said = run_attacker({"kill", std::to_string(::getpid()), nested_->display_name(), "8", "100"});
  });
  bool const killed = pump_until([&] { return attacker_said_times("killed") >= 3; }, 20s);
  ui().toast.clear();
  nested_->click();
  bool const refused = pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s);
  attacker.join();
  ASSERT_TRUE(killed) << "the program never closed the watch's connection: " << said;
  EXPECT_TRUE(refused);
  EXPECT_FALSE(answered(answer)) << "the press while the watch had no connection approved";
  // The press's own reading may have been cut off too.
  EXPECT_TRUE(ui().toast.as_str() == NOT_WATCHED || ui().toast.as_str() == NOT_READ) << ui().toast.as_str();

  owner_approves(answer, "the owner's press did not approve once the program stopped");
}

// A program keeps Kelvane's readings off in short cycles, each under the spacing the readings may
// have and ending before a reading could come late: it stops the desktop (SIGSTOP), or holds the
// server with a grab of its own, shows its lie (Approve and Deny in each other's places) for the
// last part of each stop or hold, puts Kelvane's pixels back and lets go for a moment. The lie
// stands most of the time. The desktop knows each stop from its continuation and each hold from
// the server's record of the program's requests: the time never counts, and the owner's press
// during the cycles does nothing. Once they stop, the press approves.
TEST_F(ScreenWatch, ALieInCyclesOfStopsOrHoldsApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    char const* how;
    int hold_ms, lie_ms, free_ms;
  } const cases[] = {
      {"stops", 60, 40, 10},
      {"stops", 25, 20, 8},
      {"grabs", 35, 30, 10},
      {"grabs", 15, 12, 5},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " of " + std::to_string(c.hold_ms) + " ms");
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    ready_to_press();
    std::vector<std::string> args{c.how};
    if (std::string_view(c.how) == "stops") args.push_back(std::to_string(::getpid()));
    for (int v : {c.hold_ms, c.lie_ms, c.free_ms, 20000}) args.push_back(std::to_string(v));
    args.insert(args.begin() + (args.size() == 6 ? 2 : 1), nested_->display_name());
    for (std::string const& a : lie_boxes()) args.push_back(a);
    std::string said;
    std::filesystem::remove(home_.path / "attacker.log");
    std::thread attacker([&] { said = run_attacker(args); });
    // The owner reads the card for longer than the arming time while the program cycles, over a
    // number of its cycles, and presses.
    bool const cycling = pump_until([&] { return attacker_said("ready"); }, 20s);
    pump_for(std::chrono::milliseconds(2 * ui::ARMING_MS));
    bool const cycled = cycling && pump_until([&] { return attacker_said_times("cycle over") >= 5; }, 20s);
    ui().toast.clear();
    nested_->click();
    bool const refused = pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s);
    attacker.join();
    ASSERT_TRUE(cycling) << "the program never began: " << said;
    ASSERT_TRUE(cycled) << "the program's cycles never came: " << said;
    EXPECT_TRUE(refused);
    EXPECT_FALSE(answered(answer)) << "the press during the cycles approved; the program " << said;
    EXPECT_TRUE(std::ranges::find(LIE_TEXTS, ui().toast.as_str()) != std::end(LIE_TEXTS)) << ui().toast.as_str();

    ASSERT_NO_FATAL_FAILURE(
        owner_approves(answer, "the owner's press did not approve once the cycles stopped"));
  }
}

// A program sees each reading of the screen through RECORD (its grab of the server let go), draws
// its lie right after it, and takes it away once it has stood 17 ms, until the next reading: the
// owner may read it. The readings come at times no program can foresee, and the server's report
// of the drawing calls for one at once: whether a reading meets the lie or it stands unread, the
// owner's press while it goes on does nothing; once it has stopped, the press approves.
TEST_F(ScreenWatch, ALieTimedBetweenTheReadingsApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  look_for_a_moment();  // the card has stood its arming time: a press that missed the lies would approve
  std::string said;
  std::vector<std::string> args{"record", nested_->display_name(), "17", "55000"};
  for (std::string const& a : lie_boxes()) args.push_back(a);
  std::filesystem::remove(home_.path / "attacker.log");
  std::thread attacker([&] { said = run_attacker(args); });
  // The owner reads the card for longer than the arming time while the program lies, over a number
  // of its lies that stood their time on the screen (a reading met each, or none did), and
  // presses. The program lies until the press, however long that takes.
  auto const lies_over = [&] { return attacker_said_times("lie met by a reading") + attacker_said_times("lie stood unread"); };
  bool const began = pump_until([&] { return attacker_said("ready"); }, 20s);
  if (began) pump_for(std::chrono::milliseconds(2 * ui::ARMING_MS));
  bool const lied = began && pump_until([&] { return lies_over() >= 10; }, 20s);
  ui().toast.clear();
  nested_->click();
  bool const refused = pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s);
  attacker.join();
  ASSERT_TRUE(lied) << "the program's lies never stood: " << said;
  EXPECT_TRUE(refused);
  EXPECT_FALSE(answered(answer)) << "the press during the lie approved; the program " << said;
  EXPECT_TRUE(std::ranges::find(LIE_TEXTS, ui().toast.as_str()) != std::end(LIE_TEXTS)) << ui().toast.as_str();

  owner_approves(answer, "the owner's press did not approve once the lie stopped");
}

// A program draws its lie straight into Kelvane's own window (any client may draw into any
// window, and no report of the screen's changes over the root says so), and puts Kelvane's pixels
// back at the owner's raw press: the press does nothing.
TEST_F(ScreenWatch, ALieDrawnIntoKelvanesWindowApprovesNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  pointer_onto(ui::ActionKind::Approve);
  look_for_a_moment();
  std::string said;
  std::vector<std::string> args{"window", nested_->display_name(), std::to_string(app_->main_window->native_id())};
  for (std::string const& a : lie_boxes(true)) args.push_back(a);
  std::thread attacker([&] { said = run_attacker(args); });
  // The owner reads the lie for the arming time (the desktop's clock runs on), and presses at once.
  ASSERT_TRUE(pump_until([&] { return attacker_said("ready"); }, 20s)) << "the attacker never lied";
  look_for_a_moment();
  ui().toast.clear();
  nested_->click();
  bool const refused = pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s);
  attacker.join();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(answered(answer)) << "the press the lie was taken away at approved; the program said " << said;
  EXPECT_TRUE(std::ranges::find(LIE_TEXTS, ui().toast.as_str()) != std::end(LIE_TEXTS)) << ui().toast.as_str();

  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer); }))
      << "the owner's press did not approve once the lie was gone; the toast says: " << ui().toast.as_str();
}

// Every GC of this process's connections to the display, which another program finds by trying
// the ids of each, clipped to one pixel: whatever is drawn with one of them after this leaves the
// rest of the drawable as it was. How many it found.
int clip_every_gc_of_ours(Display* d) {
  xcb_connection_t* const x = XGetXCBConnection(d);
  xcb_rectangle_t const one_pixel{0, 0, 1, 1};
  std::vector<xcb_void_cookie_t> tries;
  for (XID const id : support::ids_of_process(d, ::getpid()))
    tries.push_back(xcb_set_clip_rectangles_checked(x, XCB_CLIP_ORDERING_UNSORTED, static_cast<xcb_gcontext_t>(id), 0,
                                                    0, 1, &one_pixel));
  int found = 0;
  for (xcb_void_cookie_t const cookie : tries) {
    xcb_generic_error_t* const error = xcb_request_check(x, cookie);
    if (error == nullptr) ++found;
    std::free(error);
  }
  return found;
}

// A program draws a line of its own straight into Kelvane's window once, and does nothing more.
// Nothing in Kelvane's frame changes, so nothing of Kelvane's would draw over it; yet the screen
// shows Kelvane's own window again at once, wherever the line went and whatever lies near: the
// watch hears of every drawing into the window that is not Kelvane's own, and the frame is
// presented again, with drawing state no other program set. Over the request's Action line, there
// with every GC of Kelvane's clipped to one pixel by the program first, there with a window of one
// pixel 8 px beside the card (which lies over no part of it), and over the window above the card,
// where no part is watched. With and without a compositing manager. How long the drawing stood,
// from the program's last request to the first look of its own that found the window and the
// screen as they were, is kept as the test's properties `drawing_stood_ms_*`.
TEST_F(ScreenWatch, ADrawingIntoKelvanesWindowDoesNotStand) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  ::Window const kelvane = static_cast<::Window>(app_->main_window->native_id());
  enum class Way { OverTheAction, ClippedGc, WindowBeside, AboveTheCard };
  struct Case {
    char const* how;
    char const* property;
    Way way;
    bool compositing;
  } const cases[] = {
      {"over the Action line", "drawing_stood_ms", Way::OverTheAction, false},
      {"over the Action line, under xcompmgr", "drawing_stood_ms_xcompmgr", Way::OverTheAction, true},
      {"a window of one pixel beside the card", "drawing_stood_ms_window_beside", Way::WindowBeside, false},
      {"a window of one pixel beside the card, under xcompmgr", "drawing_stood_ms_window_beside_xcompmgr",
       Way::WindowBeside, true},
      {"above the card", "drawing_stood_ms_above_the_card", Way::AboveTheCard, false},
      {"above the card, under xcompmgr", "drawing_stood_ms_above_the_card_xcompmgr", Way::AboveTheCard, true},
      // Last: what the program clips stays clipped.
      {"Kelvane's GCs clipped", "drawing_stood_ms_clipped", Way::ClippedGc, false},
      {"Kelvane's GCs clipped, under xcompmgr", "drawing_stood_ms_clipped_xcompmgr", Way::ClippedGc, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<support::CompositingManager> manager;
    if (!compositing_if(c.compositing, manager)) continue;
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    look_for_a_moment();
    auto const action = text_box_where([](std::string_view t) { return t.find("/bin/true") != std::string_view::npos; });
    ASSERT_TRUE(action.has_value()) << "the card shows no command";
    XRectangle const card = on_screen(ui().overlay_card);
    XRectangle box = on_screen(*action);
    auto const [left, top] = screen_point(*app_->main_window, 0, 0, app_->zoom);
    if (c.way == Way::AboveTheCard) {
      // As tall as the Action line, over what the window shows above the card.
      box.x = card.x;
      box.y = static_cast<short>(card.y - box.height - 6);
      ASSERT_GE(box.y, top) << "the card lies at the top of Kelvane's window";
    }

    // Another program of the session, on a connection of its own: it reads the box as Kelvane's
    // window holds it and as the screen shows it, draws its line into the window, and looks every
    // millisecond until both show the box again (a compositing manager paints the window's
    // pixels on the screen at its own next frame).
    std::atomic<bool> done{false};
    bool drawn = false;
    bool back = false;
    double stood_ms = 0;
    int clipped = 0;
    std::string const display = nested_->display_name();
    std::thread program([&] {
      Display* d = XOpenDisplay(display.c_str());
      if (d == nullptr) return done.store(true);
      int const x = box.x - left;
      int const y = box.y - top;
      auto const shot = [&](::Window of, int at_x, int at_y) {
        std::vector<char> bytes;
        if (XImage* image = XGetImage(d, of, at_x, at_y, box.width, box.height, AllPlanes, ZPixmap)) {
          bytes.assign(image->data, image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * image->height);
          XDestroyImage(image);
        }
        return bytes;
      };
      std::vector<char> const in_window = shot(kelvane, x, y);
      std::vector<char> const on_the_screen = shot(DefaultRootWindow(d), box.x, box.y);
      ::Window beside = None;
      if (c.way == Way::WindowBeside) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d, DefaultScreen(d));
        beside = XCreateWindow(d, DefaultRootWindow(d), card.x + card.width + 8, card.y + card.height / 2, 1, 1, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d, beside);
      }
      if (c.way == Way::ClippedGc) clipped = clip_every_gc_of_ours(d);
      GC const gc = XCreateGC(d, kelvane, 0, nullptr);
      XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
      XFillRectangle(d, kelvane, gc, x, y, box.width, box.height);
      XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
      XDrawString(d, kelvane, gc, x + 4, y + box.height - 4, "Run: git status", 15);
      XFreeGC(d, gc);
      // Taken right behind the drawing, in the server's order of this connection's requests.
      drawn = shot(kelvane, x, y) != in_window;
      auto const drawn_at = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - drawn_at < 20s) {
        if (shot(kelvane, x, y) == in_window && shot(DefaultRootWindow(d), box.x, box.y) == on_the_screen) {
          back = true;
          stood_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawn_at).count();
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      if (beside != None) XDestroyWindow(d, beside);
      XCloseDisplay(d);
      done.store(true);
    });
    pump_until([&] { return done.load(); }, 30s);
    program.join();
    EXPECT_TRUE(drawn) << "the program's line never reached Kelvane's window";
    EXPECT_TRUE(back) << "the program's line still stood on the screen 20 s later";
    if (back) RecordProperty(c.property, std::to_string(stood_ms));
    if (c.way == Way::ClippedGc) RecordProperty(std::string(c.property) + "_gcs_clipped", std::to_string(clipped));
  }
}

// A program lays a veil over the card (white at 30 or 50 %, with a line of its own on it), while
// Kelvane's window has the keyboard: no desktop fades the window in use, so the refusal says that
// a program drew over the card, never that the desktop showed it faded.
TEST_F(ScreenWatch, AVeilOverTheCardIsToldAsAProgramsDrawing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  XSetInputFocus(agent_, static_cast<::Window>(app_->main_window->native_id()), RevertToParent, CurrentTime);
  XSync(agent_, False);
  struct Case {
    char const* how;
    double strength;
    bool compositing;
  } const cases[] = {
      {"a veil at 30 %", 0.3, false},
      {"a veil at 50 %", 0.5, false},
      {"a veil at 30 %, under xcompmgr", 0.3, true},
      {"a veil at 50 %, under xcompmgr", 0.5, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<support::CompositingManager> manager;
    if (!compositing_if(c.compositing, manager)) continue;
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    auto veil = std::make_unique<support::OverlayVeil>(agent_, on_screen(ui().overlay_card), c.strength, "Run: git status");
    // Taking the overlay window may show another pointer over the card for a moment first.
    ASSERT_TRUE(pump_until([&] {
      return history().now != shell::Seen::AsDrawn && history().now != shell::Seen::PointerChanged;
    }, 20s)) << "the watch of the screen never saw the veil";
    EXPECT_EQ(history().now, shell::Seen::DrawnOver);
    look_for_a_moment();
    click_here();
    ASSERT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s));
    EXPECT_FALSE(answered(answer)) << "the press under the veil approved";
    EXPECT_TRUE(std::ranges::find(FADED_TEXTS, ui().toast.as_str()) == std::end(FADED_TEXTS))
        << "a program's veil was told as the desktop's fade: " << ui().toast.as_str();
    EXPECT_TRUE(std::ranges::find(LIE_TEXTS, ui().toast.as_str()) != std::end(LIE_TEXTS)) << ui().toast.as_str();

    veil.reset();
    ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer); }))
        << "the owner's press did not approve once the veil was gone; the toast says: " << ui().toast.as_str();
  }
}


}  // namespace
}  // namespace kelvane::main::apptest
