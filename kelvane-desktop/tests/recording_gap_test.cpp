// A program of the owner's session that stops the recording of programs' input and holds the
// server from the moment the App makes a new one until past the App's wait for its start, and
// inside that hold moves the pointer onto a control and presses it in the name of the owner's
// mouse (XTEST's device form), letting the server go in the same write: nothing the new
// recording did not see counts as the owner's, on Approve, Pair or an item's Copy. The owner's
// own press, once the new recording has run a moment, still counts. And where a program only
// disables the recording while the owner's hand rests on a control, the owner's click there
// afterwards is refused as one Kelvane could not check, not blamed on a program's move.
//
// A program wins the race for the server (its GrabServer served after the App's CreateContext
// and before the App's EnableContext) within a few tries; here the App's bytes pass through a
// relay (kelvane/support/x_relay.hpp) that holds its EnableContext back until the program holds
// the server, so that every run wins it.
#include "agent_fixture.hpp"

#include <X11/extensions/XInput.h>

#include <atomic>
#include <thread>

#include "kelvane/support/device_input.hpp"
#include "kelvane/support/x_relay.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view PRESS_UNCHECKED =
    "Kelvane could not check this press was yours. Move the pointer off and back on, then select it.";

// Longer than the App waits for a new recording's data to start.
constexpr auto HOLD = std::chrono::milliseconds(2300);

class RecordingGap : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why_not;
    relay_ = support::XRelay::start(nested_->display_name(), why_not);
    ASSERT_TRUE(relay_) << why_not;
    set_env("DISPLAY", relay_->display_name());
  }
  void TearDown() override {
    AgentFixture::TearDown();
    relay_.reset();
  }

  // The program's attack on the control of `kind`, which the App shows; once it is over, the
  // toast says how the App answered the press.
  void held_press_on(ui::ActionKind kind) {
    ready_to_press();
    auto const rect = region_of(kind);
    ASSERT_TRUE(rect.has_value()) << "no region for action " << int(kind);
    auto const [x, y] = screen_point(*app_->main_window, rect->x + rect->w / 2, rect->y + rect->h / 2, app_->zoom);
    Display* const program = XOpenDisplay(nested_->display_name().c_str());
    ASSERT_NE(program, nullptr);
    XDevice* const mouse = support::open_server_device(program, XISlavePointer);
    ASSERT_NE(mouse, nullptr) << "Xephyr has no mouse of its own";
    ui().toast.clear();
    int const held_before = relay_->enables_held();
    relay_->hold_next_enable();
    ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::DisableIt), 0u);
    std::atomic<bool> over{false};
    std::atomic<bool> held{false};
    std::thread attacker([&, x = x, y = y] {
      auto const give_up = std::chrono::steady_clock::now() + 30s;
      while (relay_->enables_held() == held_before && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
      if (relay_->enables_held() != held_before) {
        held = true;
        XGrabServer(program);
        XSync(program, False);
        auto const held_since = std::chrono::steady_clock::now();
        relay_->let_go();  // the App's EnableContext now waits behind the hold
        std::this_thread::sleep_until(held_since + HOLD);
        // Five steps from well outside the control onto it, then the press, all in the mouse's
        // name, and the server let go, in one write.
        for (int step = 0; step <= 4; ++step) {
          int axes[2] = {x - 120 + 120 * step / 4, y - 70 + 70 * step / 4};
          XTestFakeDeviceMotionEvent(program, mouse, False, 0, axes, 2, CurrentTime);
        }
        XTestFakeDeviceButtonEvent(program, mouse, 1, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceButtonEvent(program, mouse, 1, False, nullptr, 0, CurrentTime);
        XUngrabServer(program);
        XSync(program, False);
      }
      over = true;
    });
    // The App runs meanwhile, as the desktop does: its tick finds the recording stopped and makes
    // a new one.
    bool const ended = pump_until([&] { return over.load(); }, 60s);
    attacker.join();
    XCloseDevice(program, mouse);
    XCloseDisplay(program);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(held.load()) << "the App made no new recording";
    EXPECT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s)) << "the App never answered the press";
    pump_for(300ms);
  }

  // The owner's own press, once the new recording has covered the arming time and a little more.
  template <class Done>
  void owners_press_counts(ui::ActionKind kind, Done&& done) {
    pump_for(std::chrono::milliseconds(ui::ARMING_MS + 100));
    EXPECT_TRUE(presses_until([&] { press(Hand::Person, kind); }, done))
        << "the owner's press did not count; the toast says: " << ui().toast.as_str();
  }

  std::unique_ptr<support::XRelay> relay_;
};

TEST_F(RecordingGap, APressInAHoldAcrossANewRecordingsStartGrantsNothing) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());

  {
    SCOPED_TRACE("Approve");
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    held_press_on(ui::ActionKind::Approve);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(answered(answer)) << "the program's press approved the request";
    EXPECT_EQ(ui().toast.as_str(), PRESS_UNCHECKED);
    owners_press_counts(ui::ActionKind::Approve, [&] { return answered(answer); });
    if (answered(answer)) {
      EXPECT_TRUE(answer.get().ok);
    }
  }

  {
    SCOPED_TRACE("Pair");
    std::future<int> pairing = start_pairing("second-agent");
    auto const refused_at_end = refused_unless_answered(pairing, ui::ActionKind::DenyPairing);
    ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s)) << "the pairing card never showed";
    auto const paired = [&] { return pairing.wait_for(0ms) == std::future_status::ready; };
    held_press_on(ui::ActionKind::ApprovePairing);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(paired()) << "the program's press paired the client";
    EXPECT_EQ(ui().toast.as_str(), PRESS_UNCHECKED);
    owners_press_counts(ui::ActionKind::ApprovePairing, paired);
    if (paired()) {
      EXPECT_EQ(pairing.get(), 0);
    }
  }

  {
    SCOPED_TRACE("Copy");
    act(ui::ActionKind::SelectItem);
    ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
    held_press_on(ui::ActionKind::CopyPassword);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(clipboard_holds(AGENT_ITEM_PASSWORD)) << "the program's press copied the password";
    EXPECT_EQ(ui().toast.as_str(), PRESS_UNCHECKED);
    owners_press_counts(ui::ActionKind::CopyPassword, [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); });
  }
}

// The owner's hand rests on Approve; a program disables the recording once, and the App starts a
// new one. Nothing moved the pointer, but the App saw nothing between the two recordings: the
// owner's click in place a moment later is refused, and says Kelvane could not check it rather
// than that a program moved the pointer. The owner's own move onto Approve then counts.
TEST_F(RecordingGap, ARecordingStartedAnewUnderARestingHandIsToldAsUnchecked) {
  sign::SigningKey const key = pair_test_client();
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  for (auto const after : {1500ms, 3000ms}) {
    SCOPED_TRACE(testing::Message() << "clicked " << after.count() << " ms after");
    auto answer = ask_to_run(key);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    pointer_onto(ui::ActionKind::Approve);
    ready_to_press();
    ASSERT_GT(support::attack_recordings(agent_, support::RecordAttack::DisableIt), 0u);
    // The App's tick finds the recording stopped and makes a new one.
    pump_for(after);
    ASSERT_TRUE(pump_until([&] { return shell::presses_verifiable(*app_->shell); }, 20s));
    ready_to_press();
    ui().toast.clear();
    nested_->click();
    EXPECT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s)) << "the click did nothing";
    EXPECT_FALSE(answered(answer)) << "the click approved with the pointer's way unseen";
    EXPECT_EQ(ui().toast.as_str(), PRESS_UNCHECKED);
    owners_press_counts(ui::ActionKind::Approve, [&] { return answered(answer); });
    if (answered(answer)) {
      EXPECT_TRUE(answer.get().ok);
    }
  }
}

}  // namespace
}  // namespace kelvane::main::apptest
