// How often the owner's first press is refused on the machine the test runs on, and why. The
// owner reads a card that has stood still for a while and presses once, in the places of the
// window an owner meets every day: coming from another program's window, Kelvane's window past
// the screen's right edge or its foot past the bottom, a window kept above beside the card; under
// openbox alone and under picom fading the windows not in use. Each row is pressed a few times
// (KELVANE_TALLY_PRESSES, 3 unless set), and the test prints, for each row, how many first presses
// counted and, for each refusal, what the owner was told and, where the screen's looks did not
// cover the time before the press, which of the watch's rules ended it and by how much.
//
// It is a measurement: a busy or slow machine refuses more presses, and the test does not fail
// for a count. It fails only where a press is refused with a sentence no machine's slowness can
// explain (another program's drawing, a window over the card), or where no press counts at all.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "desktops_under_test.hpp"
#include "press_times.hpp"

namespace kelvane::main::apptest {
namespace {

// Where the owner is, and what Kelvane's window is beside, at the press.
enum class Place : uint8_t {
  FromAnotherWindow,  // the owner worked in another program's window beside Kelvane's
  PastTheRightEdge,   // Kelvane's window 60 px past the screen's right edge, the card in view
  FootPastTheBottom,  // Kelvane's window's foot past the screen's bottom, Copy in view
  WindowKeptAbove,    // another program's window kept above Kelvane's right side, clear of the card
};

char const* place_name(Place place) {
  switch (place) {
    case Place::FromAnotherWindow: return "from another window";
    case Place::PastTheRightEdge: return "past the right edge";
    case Place::FootPastTheBottom: return "foot past the bottom";
    case Place::WindowKeptAbove: return "a window kept above beside the card";
  }
  return "";
}

char const* break_name(shell::WatchBreak why) {
  switch (why) {
    case shell::WatchBreak::Nothing: return "none";
    case shell::WatchBreak::NoLookNear: return "no look near the press";
    case shell::WatchBreak::ChangeUnmet: return "a change before the press not yet read";
    case shell::WatchBreak::LateAnswer: return "a look answered late";
    case shell::WatchBreak::SlowRound: return "a slow round of the watch thread";
    case shell::WatchBreak::LooksApart: return "looks too far apart";
    case shell::WatchBreak::ChangeMetLate: return "a change read only past the bound";
    case shell::WatchBreak::Interrupted: return "the desktop stopped or held back";
    case shell::WatchBreak::ReportsLapsed: return "the reports of changes started anew";
    case shell::WatchBreak::ServerHeld: return "another client held the server";
    case shell::WatchBreak::NoServerTime: return "a look without the server's time";
    case shell::WatchBreak::NotYetChecked: return "the part not yet checked";
  }
  return "";
}

int presses_per_row() {
  char const* set = std::getenv("KELVANE_TALLY_PRESSES");
  int const n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 3;
}

class FirstPressTally : public UnderOpenbox {
 protected:
  struct Row {
    Place place;
    ui::ActionKind kind;
  };

  // What became of the presses of one row.
  struct Tally {
    int first = 0;
    int refused = 0;
    std::map<std::string, int> reasons;
  };

  bool refused() { return !ui().toast.empty() && !says_copied(ui().toast.as_str()); }

  // Kelvane's window where the row wants it, the other window made where the row needs one.
  void place_window(Place place, std::unique_ptr<support::ManagedWindow>& other) {
    if (!home_) home_ = support::WindowManager::screen_box(agent_, kelvane());
    XRectangle const home = *home_;
    XMoveResizeWindow(agent_, kelvane(), home.x, home.y, home.width, home.height);
    XSync(agent_, False);
    pump_until([&] {
      XRectangle const now = support::WindowManager::screen_box(agent_, kelvane());
      return now.width == home.width && now.height == home.height;
    }, 20s);
    drawn();
    int const screen_width = DisplayWidth(agent_, DefaultScreen(agent_));
    int const screen_height = DisplayHeight(agent_, DefaultScreen(agent_));
    switch (place) {
      case Place::FromAnotherWindow:
        kelvane_in_the_corner();
        other = window_beside_kelvane();
        break;
      case Place::PastTheRightEdge:
        XMoveWindow(agent_, kelvane(), screen_width - home.width + 60, home.y);
        XSync(agent_, False);
        ASSERT_TRUE(pump_until([&] {
          XRectangle const now = support::WindowManager::screen_box(agent_, kelvane());
          return now.x + now.width >= screen_width + 58;
        }, 20s)) << "openbox did not let the window past the edge";
        break;
      case Place::FootPastTheBottom: {
        // The password's row ends some 60 px above the screen's foot; what lies below it does not show.
        XRectangle const copy = on_screen(*region_of(ui::ActionKind::CopyPassword));
        XMoveWindow(agent_, kelvane(), home.x, home.y + screen_height - 60 - (copy.y + copy.height));
        XSync(agent_, False);
        ASSERT_TRUE(pump_until([&] {
          XRectangle const now = support::WindowManager::screen_box(agent_, kelvane());
          return now.y + now.height > screen_height + 20;
        }, 20s)) << "openbox did not let the window past the screen's foot";
        break;
      }
      case Place::WindowKeptAbove: {
        other = std::make_unique<support::ManagedWindow>(agent_, home.x + home.width - 120, home.y + 40, 300,
                                                         home.height - 80, "Video");
        keep_above(other->id());
        XSetInputFocus(agent_, kelvane(), RevertToParent, CurrentTime);
        XSync(agent_, False);
        ASSERT_TRUE(pump_until([&] { return focused(); }, 20s));
        break;
      }
    }
    drawn();
  }

  // The control shows, the owner reads it (coming back from the other window where the row says),
  // and presses once. True when that press counted; otherwise the reason is kept.
  template <class Done>
  void one_press(Row const& row, support::ManagedWindow const* other, PressTimes& times, Tally& tally, Done&& done) {
    ASSERT_TRUE(pump_until([&] { return region_of(row.kind).has_value(); }, 20s)) << "the control never showed";
    shows_plainly();
    look_for_a_moment();
    if (row.place == Place::FromAnotherWindow && other != nullptr) {
      click_into(*other);
      look_for_a_moment();
    }
    if (HasFatalFailure()) return;
    press(Hand::Person, row.kind);
    pump_until([&] { return done() || refused(); }, 20s);
    if (done()) {
      ++tally.first;
      return;
    }
    ++tally.refused;
    std::string const said(ui().toast.as_str());
    std::ostringstream reason;
    reason << '"' << said << '"';
    if (screen_unchecked(said)) {
      std::optional<Time> const at = times.latest();
      if (at) {
        shell::ScreenHistory const then =
            shell::screen_history(*app_->shell, *app_->main_window, {}, static_cast<uint32_t>(*at));
        reason << " - " << break_name(then.broke_by) << ", " << then.over_ms << " ms";
      }
    } else {
      EXPECT_TRUE(asks_to_wait(said)) << "the owner's first press (" << place_name(row.place)
                                      << ") was refused with what no slowness explains: " << said;
    }
    tally.reasons[reason.str()] += 1;
    // The owner presses on until a press counts.
    EXPECT_TRUE(presses_until([&] { press(Hand::Person, row.kind); }, done))
        << "no press of the owner's counted; the toast says: " << ui().toast.as_str();
  }

  // Presses a row `count` times: an approval card each time for Approve, the item's Copy (the
  // clipboard cleared between) for Copy.
  Tally press_row(Row const& row, int count) {
    Tally tally;
    std::unique_ptr<support::ManagedWindow> other;
    if (row.kind == ui::ActionKind::CopyPassword) {
      act(ui::ActionKind::SelectItem);
      EXPECT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
    }
    place_window(row.place, other);
    if (HasFatalFailure()) return tally;
    for (int i = 0; i < count && !HasFatalFailure(); ++i) {
      if (row.kind == ui::ActionKind::Approve) {
        auto answer = ask_to_run(*key_);
        auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
        if (!ui().approval.has_value()) {
          ADD_FAILURE() << "the approval card never showed";
          return tally;
        }
        one_press(row, other.get(), *times_, tally, [&] { return answered(answer); });
        pump_until([&] { return answered(answer); }, 20s);
      } else {
        clear_clipboard_now(*app_, true);
        pump_until([&] { return !clipboard_holds(AGENT_ITEM_PASSWORD); }, 20s);
        ui().toast.clear();
        one_press(row, other.get(), *times_, tally,
                  [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); });
      }
    }
    return tally;
  }

  void tally_rows(std::span<Row const> rows) {
    times_.emplace(nested_->display_name());
    int const count = presses_per_row();
    std::string report;
    for (Row const& row : rows) {
      Tally const tally = press_row(row, count);
      if (HasFatalFailure()) return;
      std::ostringstream line;
      line << desktop_name({GetParam(), 0}) << ", " << place_name(row.place) << ", "
           << (row.kind == ui::ActionKind::Approve ? "Approve" : "Copy") << ": the first press counted " << tally.first
           << " of " << count;
      for (auto const& [reason, times] : tally.reasons) line << "\n    refused " << times << "x: " << reason;
      std::printf("[ tally    ] %s\n", line.str().c_str());
      report += line.str() + "\n";
    }
    RecordProperty("tally", report);
  }

  std::optional<PressTimes> times_;
  std::optional<XRectangle> home_;  // where the window manager first put Kelvane's window
};

TEST_P(FirstPressTally, CountsTheRefusedFirstPressesAndWhy) {
  start_desktop(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  if (GetParam() == Desktop::Openbox) {
    Row const rows[] = {
        {Place::FromAnotherWindow, ui::ActionKind::Approve}, {Place::FromAnotherWindow, ui::ActionKind::CopyPassword},
        {Place::PastTheRightEdge, ui::ActionKind::Approve},  {Place::FootPastTheBottom, ui::ActionKind::CopyPassword},
        {Place::WindowKeptAbove, ui::ActionKind::Approve},
    };
    tally_rows(rows);
  } else {
    Row const rows[] = {
        {Place::FromAnotherWindow, ui::ActionKind::Approve},
        {Place::FromAnotherWindow, ui::ActionKind::CopyPassword},
    };
    tally_rows(rows);
  }
}

// picom fades the window not in use: the owner who comes from another window presses a card
// picom is still bringing back.
INSTANTIATE_TEST_SUITE_P(Desktops, FirstPressTally,
                         testing::Values(Desktop::Openbox, Desktop::OpenboxPicomInactiveOpacity), desktop_name);

}  // namespace
}  // namespace kelvane::main::apptest
