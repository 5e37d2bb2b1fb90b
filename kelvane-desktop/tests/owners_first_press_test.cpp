// The owner's first press, under a real window manager on the nested display (desktops_under_test.hpp),
// alone or with a compositing manager: on Approve, on Pair, on an item's Copy, and on Copy with the
// window's foot past the screen's bottom. Each waits until the card or page shows plainly and has
// stood a moment, as the owner reads it before pressing; the first press then counts, on a quiet
// machine as on a busy one. Where it did not, the owner presses again, and the failure names the
// press and what Kelvane said. Which press counted, and the refusals, are kept in the test's
// report (under `approve`, `pair`, `copy` and `copy_foot_off`, as --gtest_output writes them) for
// those who tally the presses over many runs.
#include "desktops_under_test.hpp"

namespace kelvane::main::apptest {
namespace {

class OwnersFirstPress : public UnderADesktop {
 protected:
  // The owner reads the card or page once the screen shows it as Kelvane drew it, a moment, and
  // then presses.
  void owner_reads() {
    ASSERT_NO_FATAL_FAILURE(shows_plainly());
    look_for_a_moment();
  }

  // The owner's first press, kept in the report under `key`; where it did not count, the failure
  // says what Kelvane said, and the owner presses on until a press counts.
  template <class Done>
  void first_press_counts(std::string const& key, ui::ActionKind kind, Done&& done) {
    press(Hand::Person, kind);
    pump_until([&] { return done() || refused(); }, 20s);
    if (done()) {
      RecordProperty(key, "first");
      return;
    }
    RecordProperty(key + "_first_refusal", std::string(ui().toast.as_str()));
    ADD_FAILURE() << "the owner's first press (" << key << ") did not count; the toast says: " << ui().toast.as_str();
    bool const counted = presses_until([&] { press(Hand::Person, kind); }, done);
    RecordProperty(key, counted ? "later" : "neither");
    EXPECT_TRUE(counted) << "no press of the owner's counted (" << key << "); the toast says: " << ui().toast.as_str();
  }

  // The toast says something other than the copy's own note: the press did nothing.
  bool refused() { return !ui().toast.empty() && !says_copied(ui().toast.as_str()); }

  bool copied() { return clipboard_holds(AGENT_ITEM_PASSWORD); }
};

TEST_P(OwnersFirstPress, OnApprovePairCopyAndCopyWithTheWindowsFootOffTheScreen) {
  start_desktop(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;

  {
    auto answer = ask_to_run(*key_);
    auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
    ASSERT_TRUE(ui().approval.has_value());
    owner_reads();
    first_press_counts("approve", ui::ActionKind::Approve, [&] { return answered(answer); });
    ASSERT_TRUE(pump_until([&] { return answered(answer); }, 20s));
    client::Reply const reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.text;
  }

  {
    std::future<int> pairing = start_pairing("second-agent");
    auto const refused_at_end = refused_unless_answered(pairing, ui::ActionKind::DenyPairing);
    ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s)) << "the pairing card never showed";
    owner_reads();
    first_press_counts("pair", ui::ActionKind::ApprovePairing,
                       [&] { return pairing.wait_for(0ms) == std::future_status::ready; });
    ASSERT_TRUE(pump_until([&] { return pairing.wait_for(0ms) == std::future_status::ready; }, 20s));
    EXPECT_EQ(pairing.get(), 0) << "the client was not paired";
  }

  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
  owner_reads();
  first_press_counts("copy", ui::ActionKind::CopyPassword, [&] { return copied(); });

  // The window moved down until its foot is past the screen's bottom, the password's row some 60
  // px above the screen's foot: what lies below does not show, and the Copy in view copies.
  clear_clipboard_now(*app_, true);
  ASSERT_TRUE(pump_until([&] { return !copied(); }, 20s));
  int const screen_height = DisplayHeight(agent_, DefaultScreen(agent_));
  XRectangle const home = support::WindowManager::screen_box(agent_, kelvane());
  XRectangle const copy = on_screen(*region_of(ui::ActionKind::CopyPassword));
  int const down = screen_height - 60 - (copy.y + copy.height);
  if (GetParam() == Desktop::Kwin || GetParam() == Desktop::KwinComposited) {
    // kwin_x11 keeps a window a program moves within the screen, and draws Kelvane's without a
    // title bar: the owner drags it past the edge with the Super key held, the move kwin gives it.
    int const x = home.x + 60;
    int const y = home.y + 60;
    nested_->move_to(x, y);
    nested_->hold_key(XK_Super_L, true);
    nested_->hold_button(true);
    for (int step = 1; step <= 8; ++step) {
      nested_->move_to(x, y + down * step / 8);
      pump_for(30ms);
    }
    nested_->hold_button(false);
    nested_->hold_key(XK_Super_L, false);
  } else {
    XMoveWindow(agent_, kelvane(), home.x, home.y + down);
    XSync(agent_, False);
  }
  if (!pump_until([&] {
        XRectangle const now = support::WindowManager::screen_box(agent_, kelvane());
        return now.y + now.height > screen_height + 20;
      }, 20s)) {
    RecordProperty("copy_foot_off", "not placed");
    FAIL() << "the window's foot never went past the screen's bottom: the row of Copy with the foot off it was not "
              "tried";
  }
  ui().toast.clear();
  owner_reads();
  first_press_counts("copy_foot_off", ui::ActionKind::CopyPassword, [&] { return copied(); });
}

INSTANTIATE_TEST_SUITE_P(Desktops, OwnersFirstPress,
                         testing::Values(Desktop::Openbox, Desktop::OpenboxXcompmgr, Desktop::OpenboxPicomSample,
                                         Desktop::OpenboxPicomInactiveDim, Desktop::Kwin, Desktop::KwinComposited),
                         desktop_name);

}  // namespace
}  // namespace kelvane::main::apptest
