// Where the server reports every change of the screen with its time, a run ends only where a
// picture stood that no reading saw: two changes over a part with no reading between them, or a
// change no reading met within the bound, however the changes after it followed one another. How
// late a look comes says nothing by itself where nothing changed, so a busy machine does not hold
// the owner back. Without the reports, the bounds of time still hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "../src/shell_state.hpp"
#include "../src/screen_watch/watch_runs.hpp"

namespace kelvane::platform::shell {
namespace {

using Watched = ScreenWatch::Watched;
using Part = ScreenWatch::Part;

constexpr unsigned long OUR_WINDOW = 0x00400010;

// A look at the one part, finding it as drawn, at the server's time `at`; `reports` names the
// damage object that covered the time since the look before (0: none).
struct LookAt {
  Time at;
  bool reading = true;
  uint64_t reports = 1;
  bool late = false;
  Seen seen = Seen::AsDrawn;
};
// A change the server reported over the part: on the screen, or drawn into our window.
struct ChangeAt {
  Time at;
  bool on_screen = true;
};
using Step = std::variant<LookAt, ChangeAt>;

struct Case {
  char const* how;
  std::vector<Step> steps;
  Time run_since;  // the server's time the run counts from after the steps
};

// A look at 1000, a change every 4 ms from `first` to `last`, and a reading at `read_at`.
std::vector<Step> every_4_ms(Time first, Time last, Time read_at) {
  std::vector<Step> steps{LookAt{1000}};
  for (Time at = first; at <= last; at += 4) steps.emplace_back(ChangeAt{at});
  steps.emplace_back(LookAt{read_at});
  return steps;
}

void play(ScreenWatch::Shared& shared, Watched& w, std::vector<Step> const& steps) {
  for (Step const& step : steps) {
    if (auto const* look = std::get_if<LookAt>(&step)) {
      watch::Look l;
      l.at = look->at;
      l.reading = look->reading;
      l.reports = look->reports;
      l.late = look->late;
      l.parts = {look->seen};
      watch::take_look(shared, w, l);
    } else {
      ChangeAt const& change = std::get<ChangeAt>(step);
      // The part lies at (0, 0) of our window, which stands at the screen's (0, 0).
      screen_changed(shared, change.at, change.on_screen ? 0 : OUR_WINDOW, 2, 2, 4, 4);
    }
  }
}

// The watch's clock reads `now_ms`, which the test moves.
void run_clock_from(ScreenWatch::Shared& shared, int64_t& now_ms) {
  shared.clock = {[](void* clock) { return *static_cast<int64_t*>(clock); }, &now_ms};
}

// Our window at the screen's (0, 0), watched over one part at its own (0, 0).
Watched& one_part_watched(ScreenWatch::Shared& shared) {
  Watched& w = shared.windows.emplace_back();
  w.native = OUR_WINDOW;
  w.origin = std::pair{0, 0};
  w.parts.emplace_back().area = {0, 0, 10, 10};
  return w;
}

TEST(UnreadPictures, ARunEndsOnlyWhereAPictureStoodUnread) {
  Case const cases[] = {
      // Reported, a slow machine costs nothing.
      {"looks 400 ms apart with nothing changed", {LookAt{1000}, LookAt{1400}, LookAt{1800}}, 1000},
      {"a look whose answer came late", {LookAt{1000}, LookAt{1030, true, 1, true}, LookAt{1060}}, 1000},
      {"a change met by a reading 50 ms later", {LookAt{1000}, ChangeAt{1100}, LookAt{1150}}, 1000},
      {"a change met by a look that only went through the reports, then by a reading",
       {LookAt{1000}, ChangeAt{1100}, LookAt{1120, false}, LookAt{1140}}, 1000},
      {"two changes 3 ms apart, the pieces of one drawing", {LookAt{1000}, ChangeAt{1100}, ChangeAt{1103}, LookAt{1140}},
       1000},
      {"a frame drawn into our window, painted on the screen 60 ms later by a compositing manager",
       {LookAt{1000}, ChangeAt{1100, false}, ChangeAt{1160}, LookAt{1200}}, 1000},
      {"each change met by its own reading", {LookAt{1000}, ChangeAt{1100}, LookAt{1120}, ChangeAt{1200}, LookAt{1240}},
       1000},
      {"a drawing in pieces every 4 ms for 40 ms, met 5 ms after its end", every_4_ms(1100, 1140, 1145), 1000},
      // A picture that stood while no reading came.
      {"two changes 30 ms apart with no reading between", {LookAt{1000}, ChangeAt{1100}, ChangeAt{1130}, LookAt{1150}},
       1150},
      {"the second change reported before the reading that came between them was taken",
       {LookAt{1000}, ChangeAt{1100}, ChangeAt{1200}, LookAt{1150}, LookAt{1250}}, 1000},
      {"a change in the reading's own millisecond, another 20 ms later",
       {LookAt{1000}, ChangeAt{1100}, LookAt{1100}, ChangeAt{1120}, LookAt{1200}}, 1200},
      {"a lie drawn right after each reading and taken away before the next",
       {LookAt{1000}, ChangeAt{1001}, ChangeAt{1040}, LookAt{1300}, LookAt{1330}}, 1300},
      // Held off, whatever held the reading off: what a change drew stood unread past the bound.
      {"a change met by a reading 300 ms later", {LookAt{1000}, ChangeAt{1100}, LookAt{1400}}, 1400},
      {"a decoy kept for 120 ms by a change every 4 ms, taken away, then read", every_4_ms(1100, 1220, 1225), 1225},
      // What no report covered.
      {"the damage object made anew between two looks", {LookAt{1000}, LookAt{1030, true, 2}, LookAt{1060, true, 2}},
       1030},
      {"a look whose reports could not be trusted", {LookAt{1000}, LookAt{1030, true, 0, true}, LookAt{1060}}, 1060},
      // Without reports, the bounds.
      {"no reports: looks 100 ms apart", {LookAt{1000, true, 0}, LookAt{1100, true, 0}, LookAt{1130, true, 0}}, 1100},
      {"no reports: a change met 60 ms later",
       {LookAt{1000, true, 0}, ChangeAt{1010}, LookAt{1070, true, 0}, LookAt{1100, true, 0}}, 1070},
      {"no reports: a change met 30 ms later", {LookAt{1000, true, 0}, ChangeAt{1010}, LookAt{1040, true, 0}}, 1000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    ScreenWatch::Shared shared;
    Watched& w = one_part_watched(shared);
    play(shared, w, c.steps);
    EXPECT_TRUE(w.parts[0].running);
    EXPECT_EQ(w.parts[0].since_at, c.run_since);
  }
}

// Changes keep coming faster than the readings (more than are kept before one comes): what stood
// between them cannot be told, and the run ends at the reading.
TEST(UnreadPictures, MoreChangesThanAreKeptEndTheRun) {
  ScreenWatch::Shared shared;
  Watched& w = one_part_watched(shared);
  std::vector<Step> steps{LookAt{1000}};
  for (Time at = 1001; at < 1001 + 200; ++at) steps.emplace_back(ChangeAt{at});
  steps.emplace_back(LookAt{1300});
  play(shared, w, steps);
  EXPECT_EQ(w.parts[0].since_at, Time{1300});
}

// A press is judged after it, by a look that may find a picture left unread: the owner's own click
// brings a new frame and the compositing manager's paint of it, both after the press. A run that
// such a picture ended still covers a press made before the picture began to stand, and none
// made after.
TEST(UnreadPictures, APictureLeftUnreadAfterThePressTakesNothingFromIt) {
  struct Press {
    Time when;
    std::optional<Time> covered_since;
  } const presses[] = {{1490, 1000}, {1499, 1000}, {1500, std::nullopt}, {1520, std::nullopt}, {990, std::nullopt}};
  ScreenWatch::Shared shared;
  Watched& w = one_part_watched(shared);
  play(shared, w, {LookAt{1000}, LookAt{1300}, ChangeAt{1500}, ChangeAt{1530}, LookAt{1560}});
  ASSERT_EQ(w.parts[0].since_at, Time{1560});
  for (Press const& press : presses) {
    SCOPED_TRACE(press.when);
    EXPECT_EQ(watch::run_at(w.parts[0], press.when), press.covered_since);
  }
  // A run that ended for want of reports gives no press anything.
  play(shared, w, {LookAt{1600, true, 2}, ChangeAt{1700}, ChangeAt{1730}, LookAt{1760, true, 2}});
  EXPECT_EQ(watch::run_at(w.parts[0], 1650), std::optional<Time>{1600});
  EXPECT_EQ(watch::run_at(w.parts[0], 1590), std::nullopt);
}

// On a busy machine the owner's click brings frames, and a compositing manager's paints of them,
// that end one run after another before the look that answers the click comes: the run that
// covered the click still counts it.
TEST(UnreadPictures, RunsEndedAfterThePressTakeNothingFromIt) {
  ScreenWatch::Shared shared;
  Watched& w = one_part_watched(shared);
  play(shared, w,
       {LookAt{1000}, LookAt{1300}, ChangeAt{1500}, ChangeAt{1530}, LookAt{1560}, ChangeAt{1570}, ChangeAt{1600},
        LookAt{1620}, ChangeAt{1630}, LookAt{1700}});
  ASSERT_EQ(w.parts[0].since_at, Time{1700});
  EXPECT_EQ(watch::run_at(w.parts[0], 1490), std::optional<Time>{1000}) << "the press, before every picture";
  EXPECT_EQ(watch::run_at(w.parts[0], 1565), std::optional<Time>{1560}) << "a press in the second run";
  EXPECT_EQ(watch::run_at(w.parts[0], 1510), std::nullopt) << "a press while the first picture stood";
  EXPECT_EQ(watch::run_at(w.parts[0], 1640), std::nullopt) << "a press while the change no reading met stood";
}

// A press is judged only once the UI thread reaches it and a look answers, which on a busy machine
// (or one whose desktop a program holds back) can be a second after it: the run counts up to the
// press's own time, never up to its judgement, for a run still going as for one that ended.
TEST(UnreadPictures, TheTimeARunCoversEndsAtThePress) {
  struct Case {
    char const* how;
    Time press;
    uint32_t shown_ms;
  } const cases[] = {
      {"a press 0.2 s after the run began", 1200, 200},
      {"a press 0.8 s after the run began", 1800, 800},
      {"a press at the run's start", 1000, 0},
  };
  // The watch's clock runs 49 s ahead of the server's, a look every 50 ms.
  int64_t now_ms = 0;
  ScreenWatch::Shared shared;
  run_clock_from(shared, now_ms);
  Watched& w = one_part_watched(shared);
  for (Time at = 1000; at <= 2800; at += 50) {
    now_ms = 49'000 + at;
    play(shared, w, {LookAt{at}});
  }
  Part const& part = w.parts[0];
  ASSERT_TRUE(part.running);
  ServerHolds const no_holds;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    // Judged a second after the press, at the latest look.
    now_ms = 49'000 + c.press + 1000;
    watch::PartHistory const judged = watch::part_history(part, c.press, true, no_holds, ServerStalls{}, now_ms);
    EXPECT_EQ(judged.shown_ms, c.shown_ms);
  }
  // A run a picture left unread ended counts up to the press as well.
  play(shared, w, {ChangeAt{2900}, ChangeAt{2930}, LookAt{2960}});
  ASSERT_EQ(part.since_at, Time{2960});
  EXPECT_EQ(watch::part_history(part, 2850, true, no_holds, ServerStalls{}, now_ms + 5000).shown_ms, 1850u);
}

// What ended the time before a short run, as a refusal tells it: what a look found in place of the
// card a moment ago rather than the looks that missed since; and a part that comes back from off
// the screen, whose pixels the server reports lost, was off the screen, not under a window.
TEST(UnreadPictures, WhatEndedTheTimeIsToldAsItWas) {
  auto const looks_every_50_ms = [](Time from, Time to) {
    std::vector<Step> steps;
    for (Time at = from; at <= to; at += 50) steps.emplace_back(LookAt{at});
    return steps;
  };
  auto const then = [](std::vector<Step> steps, std::vector<Step> const& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  // A picture no reading met ends the run at 2060; the press comes at 2100.
  std::vector<Step> const missed{ChangeAt{2000}, ChangeAt{2030}, LookAt{2060}};
  struct Case {
    char const* how;
    std::vector<Step> steps;
    Seen told;
  } const cases[] = {
      {"a lie seen, then a run of 0.2 s a picture left unread ended",
       then({LookAt{1700, true, 1, false, Seen::DrawnOver}}, then(looks_every_50_ms(1800, 1950), missed)),
       Seen::DrawnOver},
      {"the card off the screen, its pixels lost as it came back, then a run of 0.2 s",
       then({LookAt{1700, true, 1, false, Seen::OffScreen}, LookAt{1750, true, 1, false, Seen::Uncovered}},
            then(looks_every_50_ms(1800, 1950), missed)),
       Seen::OffScreen},
      {"a window over the card went, its pixels lost, then a run of 0.2 s",
       then({LookAt{1700, true, 1, false, Seen::WindowOver}, LookAt{1750, true, 1, false, Seen::Uncovered}},
            then(looks_every_50_ms(1800, 1950), missed)),
       Seen::Uncovered},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    // The watch's clock runs with the server's.
    int64_t now_ms = 0;
    ScreenWatch::Shared shared;
    run_clock_from(shared, now_ms);
    Watched& w = one_part_watched(shared);
    for (Step const& step : c.steps) {
      if (auto const* look = std::get_if<LookAt>(&step)) now_ms = look->at;
      play(shared, w, {step});
    }
    ASSERT_EQ(w.parts[0].since_at, Time{2060});
    now_ms = 2100;
    watch::PartHistory const press = watch::part_history(w.parts[0], 2100, true, ServerHolds{}, ServerStalls{}, now_ms);
    EXPECT_EQ(press.shown_ms, 40u);
    EXPECT_EQ(press.why, c.told);
  }
}

// A program stops the X server (SIGSTOP: on many desktops it runs as the user) a moment after its
// decoy went and continues it after the owner's press: the server reads the press only then, and
// stamps it then, so the time from the decoy's end to the press looks longer than it was. The
// look asked while the server was stopped is answered late: a press stamped after the server's
// answer before it, with no look answered in time between the late answer and the press, may have
// been made at any moment since, and counts only the time up to that answer, whether the server
// reports its changes or not; where the stall broke into the run that would have covered the
// press, the refusal tells that the screen could not be checked, whatever a look found before the
// run. A press stamped well after the server answered in time again was made when stamped: a
// moment the whole machine paused takes nothing from a card that had stood its time, nor one whose
// next answer in time came in the late answer's own millisecond (the thread tells only the first
// answer in time after a stall).
TEST(UnreadPictures, TimeCountsOnlyWhereTheServerVisiblyRan) {
  struct Stall {
    Time from;  // the server's answer before the late one
    Time to;    // the late answer
  };
  // A server slowed from 40 ms into the run on, every look answered late from then on (the stalls
  // after the press push those before it out of the record); and one slowed from 300 ms before the
  // press to a moment after it.
  std::vector<Stall> slowed;
  for (Time at = 1040; at < 3200; at += 20) slowed.push_back({at, at + 20});
  std::vector<Stall> slowed_around;
  for (Time at = 2200; at < 2440; at += 20) slowed_around.push_back({at, at + 20});
  struct Case {
    char const* how;
    uint64_t reports;  // 0: the server does not report its changes
    std::vector<Stall> stalls;
    Time press;
    uint32_t shown_ms;
    Seen told;  // what ended the time counted before
    bool again_at_once = false;  // each late answer followed by one in time in its own millisecond
  } const cases[] = {
      {"no stall: the press 1.4 s into the run", 1, {}, 2400, 1400, Seen::DrawnOver},
      {"the press stamped while a look asked 60 ms into the run waited 1.3 s", 1, {{1040, 2360}}, 2350, 40,
       Seen::Unwatched},
      {"the press stamped at the late answer", 1, {{1040, 2360}}, 2360, 40, Seen::Unwatched},
      {"the press stamped 20 ms after the late answer", 1, {{1040, 2360}}, 2380, 40, Seen::Unwatched},
      {"the press stamped within the bound of the first answer in time after the stall", 1, {{1040, 2360}}, 2419, 40,
       Seen::Unwatched},
      {"the press 0.8 s after the late answer, the server answering in time since", 1, {{1040, 2360}}, 3160, 2160,
       Seen::DrawnOver},
      {"the press stamped after the server's answer before the late look", 1, {{1040, 2360}}, 1050, 40,
       Seen::Unwatched},
      {"the latest of two stalls", 1, {{1040, 1400}, {1480, 2360}}, 2400, 480, Seen::Unwatched},
      {"a stall over before the run began", 1, {{900, 990}}, 2400, 1400, Seen::DrawnOver},
      {"a slowed server answering every look late", 1, slowed, 2400, 0, Seen::Unwatched},
      {"a server slowed from 200 ms before the press", 1, slowed_around, 2400, 1200, Seen::Unwatched},
      // Stops of 60 ms every 80 ms from the decoy's end: a press made in the last is stamped at its
      // end, and counts only up to its start.
      {"a burst of short stops, the press stamped at the end of the fourth", 1,
       {{1000, 1060}, {1080, 1140}, {1160, 1220}, {1240, 1300}}, 1300, 240, Seen::Unwatched},
      // The whole machine paused a moment (the server, the desktop, everything): the card had
      // stood its time before, or the server ran again well before the press.
      {"a pause of 120 ms 200 ms before the press", 1, {{2060, 2180}}, 2400, 1400, Seen::DrawnOver},
      {"a pause around the press, the card shown 1.4 s before it", 1, {{2380, 2460}}, 2420, 1380, Seen::Unwatched},
      {"the press 0.8 s after a late answer followed by one in time in its millisecond", 1, {{1040, 2360}}, 3160, 2160,
       Seen::DrawnOver, true},
      {"the press 20 ms after a late answer followed by one in time in its millisecond", 1, {{1040, 2360}}, 2380, 40,
       Seen::Unwatched, true},
      // The late look itself ended the run: what a look saw before it is told, as after any end.
      {"without reports: the press stamped while the look waited", 0, {{1040, 2360}}, 2350, 0, Seen::DrawnOver},
      {"without reports: the press 20 ms after the late answer", 0, {{1040, 2360}}, 2380, 20, Seen::DrawnOver},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    int64_t now_ms = 0;
    ScreenWatch::Shared shared;
    run_clock_from(shared, now_ms);
    Watched& w = one_part_watched(shared);
    // The card seen as drawn, then a decoy, then looks every 20 ms from its end: those the server
    // answered late kept as stalls, and the first answered in time after them telling that the
    // server ran, as the thread takes them.
    now_ms = 900;
    play(shared, w, {LookAt{900, true, c.reports}});
    now_ms = 990;
    play(shared, w, {LookAt{990, true, c.reports, false, Seen::DrawnOver}});
    bool stalled = false;
    for (Time at = 1000; at <= 3200; at += 20) {
      auto const stall = std::ranges::find_if(c.stalls, [&](Stall const& s) { return s.to == at; });
      bool const late = stall != c.stalls.end();
      now_ms = at;
      play(shared, w, {LookAt{at, true, c.reports, late}});
      if (late) {
        take_stall(shared.stalls, {stall->from, stall->to, WatchBreak::LateAnswer, 60, std::nullopt});
        stalled = true;
      }
      if (c.again_at_once && late) play(shared, w, {LookAt{at, true, c.reports}});
      if (stalled && (!late || c.again_at_once)) {
        server_ran(shared.stalls, at);
        stalled = false;
      }
    }
    // A stall over before the looks began.
    for (Stall const& s : c.stalls)
      if (ms_between(s.to, 1000) > 0) take_stall(shared.stalls, {s.from, s.to, WatchBreak::LateAnswer, 60, std::nullopt});
    // Judged a moment after the press, within the time a refusal tells what a look saw.
    now_ms = c.press + 100;
    watch::PartHistory const judged =
        watch::part_history(w.parts[0], c.press, true, ServerHolds{}, shared.stalls, now_ms);
    EXPECT_EQ(judged.shown_ms, c.shown_ms);
    EXPECT_EQ(judged.why, c.told);
    if (c.told == Seen::Unwatched) {
      EXPECT_EQ(judged.broke_by, WatchBreak::LateAnswer);
    }
  }
}

// A chain of changes that a reading met only past the bound ends the run from its first change: a
// press before it still counts by the run it ended, one while it stood does not.
TEST(UnreadPictures, AChainOfChangesStandsUnreadNoLongerThanTheBound) {
  ScreenWatch::Shared shared;
  Watched& w = one_part_watched(shared);
  play(shared, w, every_4_ms(1100, 1220, 1225));
  ASSERT_EQ(w.parts[0].since_at, Time{1225});
  EXPECT_EQ(watch::run_at(w.parts[0], 1099), std::optional<Time>{1000}) << "a press before the chain";
  EXPECT_EQ(watch::run_at(w.parts[0], 1150), std::nullopt) << "a press while the chain stood unread";
}

// A change that the reading could not meet (it came in the reading's own millisecond, or was
// reported only after it) calls for another reading at once; one met leaves the looks at their
// times.
TEST(UnreadPictures, AChangeLeftUnmetCallsForAnotherReadingAtOnce) {
  struct Case {
    char const* how;
    std::vector<Step> steps;
    bool at_once;
  } const cases[] = {
      {"a change met by the reading", {LookAt{1000}, ChangeAt{1100}, LookAt{1101}}, false},
      {"a change in the reading's own millisecond", {LookAt{1000}, ChangeAt{1100}, LookAt{1100}}, true},
      {"a change made after the reading, reported before it was taken", {LookAt{1000}, ChangeAt{1105}, LookAt{1100}},
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    ScreenWatch::Shared shared;
    Watched& w = one_part_watched(shared);
    // The thread set the next look for later when the round began.
    auto const later = ScreenWatch::Clock::now() + std::chrono::hours(1);
    for (Step const& step : c.steps) {
      shared.next_look = later;
      play(shared, w, {step});
    }
    EXPECT_EQ(shared.next_look <= ScreenWatch::Clock::now(), c.at_once);
  }
}

}  // namespace
}  // namespace kelvane::platform::shell
