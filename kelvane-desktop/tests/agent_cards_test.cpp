// The pairing and approval cards in the running App, on an X server where the owner's hand can
// be told from a program's (nested_desktop.hpp). An agent runs as the owner and can press on the
// owner's display: through XTEST, in its core form or in the name of the owner's own mouse; by
// moving the pointer onto Approve before the owner's next click; by laying a window over the
// card. None of it pairs a client, approves a call or picks a grant; the owner's own press, on a
// card that has stood still a moment, does each.
#include "agent_fixture.hpp"
#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/drawing_attacks.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view CLIENT = "xtest-agent";
constexpr std::string_view PAIR_REFUSED =
    "A program tried to pair this AI client. Only your own mouse or keyboard can pair it.";
constexpr std::string_view APPROVE_REFUSED =
    "A program tried to approve this request. Only your own mouse or keyboard can approve it.";

constexpr std::string_view DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane did nothing.";
constexpr std::string_view SHAPED = "A program changed the shape of Kelvane's window just now, so Kelvane did nothing.";
constexpr std::string_view POINTER_MOVED =
    "A program moved the pointer here, so Kelvane did nothing. Move it off and back on yourself.";
// The owner's hand moved last, but its way onto the control went unseen.
constexpr std::string_view POINTER_WAY_UNSEEN =
    "Kelvane did not see your hand bring the pointer here. Move it off and back on, then select it.";
constexpr std::string_view WINDOW_CHANGED =
    "A window over Kelvane changed just now, so Kelvane did nothing. Wait until it stays still.";

class AgentCards : public AgentFixture {
 protected:
  std::future<int> start_pairing() { return AgentFixture::start_pairing(CLIENT); }

  // The owner's own press of Pair, made again where the owner is told the card changed just
  // now (a busy machine's looks had not yet seen it stand still); true once the pairing ended.
  bool owner_pairs(std::future<int>& pairing) {
    return presses_until([&] { press(Hand::Person, ui::ActionKind::ApprovePairing); },
                         [&] { return pairing.wait_for(0ms) == std::future_status::ready; });
  }

  // Paired by the owner's own press, and the client's key.
  sign::SigningKey paired() {
    std::future<int> pairing = start_pairing();
    EXPECT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
    EXPECT_TRUE(owner_pairs(pairing)) << ui().toast.as_str();
    EXPECT_EQ(pairing.get(), 0);
    auto key = mcp::load_or_create_key(CLIENT, false);
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
  }
};

TEST_F(AgentCards, OnlyTheOwnersPressPairs) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  std::future<int> pairing = start_pairing();
  ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
  look_for_a_moment();

  for (Hand hand : {Hand::Xtest, Hand::DeviceForm}) {
    SCOPED_TRACE(hand_name(hand));
    press(hand, ui::ActionKind::ApprovePairing);
    pump_for(300ms);
    EXPECT_NE(ui().agent_notice_open, 0u) << "a program's press answered the pairing card";
    EXPECT_TRUE(toast_says(PAIR_REFUSED)) << ui().toast.as_str();
    EXPECT_EQ(pairing.wait_for(0ms), std::future_status::timeout);
  }

  // Refusing is open to a program: the client ends unpaired.
  press(Hand::DeviceForm, ui::ActionKind::DenyPairing);
  ASSERT_TRUE(pump_until([&] { return pairing.wait_for(0ms) == std::future_status::ready; }, 20s));
  EXPECT_EQ(pairing.get(), 1);
  auto key = mcp::load_or_create_key(CLIENT, false);
  ASSERT_TRUE(key.has_value()) << key.error();
  proto::Call find;
  find.kind = proto::Call::Find{"", call_context("check the pairing")};
  client::Reply const unpaired = call_and_wait(*key, std::move(find));
  EXPECT_FALSE(unpaired.ok) << unpaired.text;

  // The owner's own mouse pairs.
  std::future<int> again = start_pairing();
  ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
  ASSERT_TRUE(owner_pairs(again)) << ui().toast.as_str();
  EXPECT_EQ(again.get(), 0);
}

// Every way a program of the owner's session has to approve without the owner, in a row on one
// card, and then the owner's own press.
TEST_F(AgentCards, OnlyTheOwnersOwnClickApproves) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  sign::SigningKey const key = paired();
  ASSERT_FALSE(HasFatalFailure());

  auto answer = ask_to_run(key);
  ASSERT_TRUE(ui().approval.has_value());
  auto unanswered = [&] {
    pump_for(300ms);
    EXPECT_TRUE(ui().approval.has_value());
    EXPECT_FALSE(ui().approval_busy);
    EXPECT_EQ(ui().grant_choice, 0);
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the call was answered";
  };

  // The card has just come up: not even the owner's press takes it yet.
  EXPECT_TRUE(toast_refuses([&] { press(Hand::Person, ui::ActionKind::Approve); }, NOT_ARMED_TEXT))
      << ui().toast.as_str();
  unanswered();
  look_for_a_moment();

  for (Hand hand : {Hand::Xtest, Hand::DeviceForm}) {
    SCOPED_TRACE(hand_name(hand));
    press(hand, ui::ActionKind::SetGrantChoice, 4);
    press(hand, ui::ActionKind::Approve);
    EXPECT_TRUE(toast_says(APPROVE_REFUSED)) << ui().toast.as_str();
    unanswered();
  }

  // The recording of programs' input emptied of clients by the agent, then its press in the
  // mouse's name once the App's tick has found that out and started a new one, which shows it.
  ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::EmptyIt), 0u);
  EXPECT_TRUE(shell::presses_verifiable(*app_->shell));
  press(Hand::DeviceForm, ui::ActionKind::Approve);
  EXPECT_TRUE(toast_says(APPROVE_REFUSED)) << ui().toast.as_str();
  unanswered();

  // The pointer warped onto Approve, then the owner's click, aimed anywhere, where it now is.
  auto approve = region_of(ui::ActionKind::Approve);
  ASSERT_TRUE(approve.has_value());
  auto const [ax, ay] = screen_point(*app_->main_window, approve->x + approve->w / 2, approve->y + approve->h / 2, app_->zoom);
  std::this_thread::sleep_for(600ms);  // past the program's last fake press
  XWarpPointer(agent_, None, DefaultRootWindow(agent_), 0, 0, 0, 0, ax, ay);
  XSync(agent_, False);
  EXPECT_TRUE(toast_refuses([&] { nested_->click(); }, POINTER_MOVED)) << ui().toast.as_str();
  unanswered();
  // The same, with the owner's own nudge of the mouse within the button before the click.
  XWarpPointer(agent_, None, DefaultRootWindow(agent_), 0, 0, 0, 0, ax, ay);
  XSync(agent_, False);
  std::this_thread::sleep_for(300ms);  // the owner's hand comes later
  nested_->move_to(ax + 3, ay + 1);
  // The nudge came after the warp: where the server sent its motion before the press, the refusal
  // says Kelvane did not see the hand bring the pointer there; where after it (Xephyr holds the
  // last motion back), the warp is the latest move Kelvane saw.
  auto const click = [&] {
    ui().toast.clear();
    nested_->click();
  };
  auto const told_of_the_way = [](std::string_view said) { return said == POINTER_WAY_UNSEEN || said == POINTER_MOVED; };
  EXPECT_TRUE(refused_after_checks(click, [&] { return ui().toast.as_str(); }, told_of_the_way)) << ui().toast.as_str();
  unanswered();

  // A window over the top half of Approve: the owner's click on the half left showing.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  auto const [left, top] = screen_point(*app_->main_window, approve->x, approve->y, app_->zoom);
  ::Window const cover = XCreateWindow(agent_, DefaultRootWindow(agent_), left, top,
                                       static_cast<unsigned>(approve->w * app_->zoom / 4),
                                       static_cast<unsigned>(approve->h * app_->zoom / 8), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(agent_, cover);
  XSync(agent_, False);
  ui().toast.clear();
  press_at(Hand::Person, {ax, top + approve->h * app_->zoom / 4 - 4});
  EXPECT_TRUE(toast_says("Another window lies over this button, so Kelvane did nothing. Move that window away first.")) << ui().toast.as_str();
  unanswered();
  XDestroyWindow(agent_, cover);
  XSync(agent_, False);

  // The owner's own press, once the card has stood still a moment again (the window that lay
  // over it laid it bare anew); pressed again where the owner is told to.
  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); },
                            [&] { return answer.wait_for(0ms) == std::future_status::ready; }))
      << "the owner's press did not approve; the toast says: " << ui().toast.as_str();
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
}

// Under a compositing manager a window that unmaps brings no Expose to what it lay over: a
// program's decoy over the card that vanishes just before the owner's click leaves Approve armed
// unless the window's structure events say so. Approve waits again; the owner's press a moment
// later approves.
TEST_F(AgentCards, ACoverThatVanishesJustBeforeTheClickApprovesNothing) {
  if (!support::CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
  std::string why_not;
  auto manager = support::CompositingManager::start(nested_->display_name(), why_not);
  ASSERT_TRUE(manager) << why_not;
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  sign::SigningKey const key = paired();
  ASSERT_FALSE(HasFatalFailure());
  auto answer = ask_to_run(key);
  ASSERT_TRUE(ui().approval.has_value());

  drawn();
  auto approve = region_of(ui::ActionKind::Approve);
  ASSERT_TRUE(approve.has_value());
  auto const [left, top] = screen_point(*app_->main_window, approve->x - 8, approve->y - 8, app_->zoom);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  ::Window const decoy = XCreateWindow(agent_, DefaultRootWindow(agent_), left, top,
                                       static_cast<unsigned>((approve->w + 16) * app_->zoom / 4),
                                       static_cast<unsigned>((approve->h + 16) * app_->zoom / 4), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(agent_, decoy);
  XSync(agent_, False);
  look_for_a_moment();  // the card stands armed under the decoy

  XUnmapWindow(agent_, decoy);
  XSync(agent_, False);
  EXPECT_TRUE(toast_refuses([&] { press(Hand::Person, ui::ActionKind::Approve); }, WINDOW_CHANGED))
      << ui().toast.as_str();
  pump_for(300ms);
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the click meant for the decoy approved";

  // The owner's own press once the card has stood still, again where the owner is told to.
  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); },
                            [&] { return answer.wait_for(0ms) == std::future_status::ready; }))
      << ui().toast.as_str();
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
  XDestroyWindow(agent_, decoy);
}

// A program paints a picture of its own where the owner looks, with no window over the card: on
// the compositing manager's overlay window, which lets the clicks through to Approve (with and
// without a compositing manager running), or by cutting Kelvane's window down to Approve and
// drawing a dialog of its own beneath it. The owner's click on what they see approves nothing,
// and the toast says why; once the picture is gone, the owner's click approves.
TEST_F(AgentCards, APictureAProgramDrawsOverTheCardApprovesNothing) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  sign::SigningKey const key = paired();
  ASSERT_FALSE(HasFatalFailure());
  ::Window const kelvane = static_cast<::Window>(app_->main_window->native_id());
  enum class Picture { OnTheOverlay, OnTheOverlayUnderCompositing, KelvaneCutToApprove };
  struct Case {
    char const* how;
    Picture picture;
  } const cases[] = {
      {"a decoy on the overlay window", Picture::OnTheOverlay},
      {"a decoy on the overlay window, under xcompmgr", Picture::OnTheOverlayUnderCompositing},
      {"Kelvane's window cut down to Approve, a dialog beneath", Picture::KelvaneCutToApprove},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<support::CompositingManager> manager;
    if (c.picture == Picture::OnTheOverlayUnderCompositing) {
      if (!support::CompositingManager::installed()) continue;
      std::string why_not;
      manager = support::CompositingManager::start(nested_->display_name(), why_not);
      ASSERT_TRUE(manager) << why_not;
    }
    auto answer = ask_to_run(key);
    ASSERT_TRUE(ui().approval.has_value());
    drawn();
    auto approve = region_of(ui::ActionKind::Approve);
    ASSERT_TRUE(approve.has_value());

    std::function<void()> take_away;
    std::optional<support::TestWindow> dialog;
    if (c.picture == Picture::KelvaneCutToApprove) {
      int const z = app_->zoom;
      XRectangle button{static_cast<short>(approve->x * z / 4), static_cast<short>(approve->y * z / 4),
                        static_cast<unsigned short>(approve->w * z / 4), static_cast<unsigned short>(approve->h * z / 4)};
      auto const [left, top] = screen_point(*app_->main_window, 0, 0, app_->zoom);
      dialog.emplace(agent_, left, top, 600, 400, "Update ready");
      XLowerWindow(agent_, dialog->id());
      XShapeCombineRectangles(agent_, kelvane, ShapeBounding, 0, 0, &button, 1, ShapeSet, Unsorted);
      XSync(agent_, False);
      take_away = [&] { XShapeCombineMask(agent_, kelvane, ShapeBounding, 0, 0, None, ShapeSet); };
    } else {
      ::Window const overlay = support::paint_overlay_decoy(agent_, 0x2E7D32);
      take_away = [this, overlay] { XCompositeReleaseOverlayWindow(agent_, overlay); };
    }
    // A shape on Kelvane's window is set back as soon as the desktop hears of it, and the controls
    // wait their time again from there: the click that follows at once is refused either way.
    bool const cut = c.picture == Picture::KelvaneCutToApprove;
    if (!cut) look_for_a_moment();
    auto const refused = [&](std::string_view said) { return said == DRAWN_OVER || (cut && said == SHAPED); };
    EXPECT_TRUE(refused_over_a_picture(*app_->main_window, [&] { press(Hand::Person, ui::ActionKind::Approve); },
                                       [&] { return ui().toast.as_str(); }, refused))
        << ui().toast.as_str();
    pump_for(300ms);
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the click on the program's picture approved";

    take_away();
    XSync(agent_, False);
    ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); },
                              [&] { return answer.wait_for(0ms) == std::future_status::ready; }))
        << "the owner's click did not approve once the picture was gone; the toast says: " << ui().toast.as_str();
    client::Reply const reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.text;
  }
}

}  // namespace
}  // namespace kelvane::main::apptest
