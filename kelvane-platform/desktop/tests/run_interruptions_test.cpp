// The facts the system reports of the times the screen watch could not look end a run whatever
// their length: a look after the desktop was continued from a stop starts the run over at that
// look, and a run counts only from the release of another client's hold of the server.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "../src/shell_state.hpp"
#include "../src/screen_watch/watch_runs.hpp"

namespace kelvane::platform::shell {
namespace {

using Watched = ScreenWatch::Watched;

// Looks at one part, 30 ms apart by the server's clock (well within every bound), each finding the
// part as drawn; `continues` says how many continuations the handler had counted before each.
TEST(RunInterruptions, ALookAfterAStopStartsTheRunOver) {
  struct Case {
    char const* how;
    std::vector<uint64_t> continues;
    Time run_since;  // the server's time the run counts from after the looks
  } const cases[] = {
      {"never stopped", {0, 0, 0, 0}, 1000},
      {"stopped and continued before the looks began", {3, 3, 3, 3}, 1000},
      {"stopped and continued between the second and third look", {0, 0, 1, 1}, 1060},
      {"continued again before the last look", {0, 1, 1, 2}, 1090},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    ScreenWatch::Shared shared;
    Watched w;
    w.parts.emplace_back().area = {0, 0, 10, 10};
    Time at = 1000;
    for (uint64_t continues : c.continues) {
      watch::Look look;
      look.at = at;
      look.reading = true;
      look.continues = continues;
      look.parts = {Seen::AsDrawn};
      watch::take_look(shared, w, look);
      at += 30;
    }
    EXPECT_TRUE(w.parts[0].running);
    EXPECT_EQ(w.parts[0].since_at, c.run_since);
  }
}

// Another client's holds of the server, as the recording shows them, against a run that began at
// 1000 and a press at 2000, with the changes reported over the part meanwhile: a hold under which
// the part changed (or may have) starts the run over at its release, one under which nothing
// changed there hid nothing.
TEST(RunInterruptions, ARunCountsOnlyFromTheReleaseOfAHoldThatHidAChange) {
  constexpr unsigned long HOLDER = 0x00600000;
  constexpr unsigned long OTHER = 0x00800000;
  // LastSeen: the latest time the recording showed before it was lost; Unknown: a new one starts.
  enum class Step : uint8_t { Grab, Release, OtherReleases, LastSeen, Unknown };
  struct Case {
    char const* how;
    std::vector<std::pair<Step, Time>> steps;
    std::vector<Time> changes;
    std::optional<Time> counts_from;
  } const cases[] = {
      {"no hold", {}, {1200}, std::nullopt},
      {"held and let go before the run began", {{Step::Grab, 900}, {Step::Release, 950}}, {920}, std::nullopt},
      {"held for 35 ms within the run, a change under it", {{Step::Grab, 1500}, {Step::Release, 1535}}, {1520, 1534}, 1535},
      {"a change at the very moment of the grab", {{Step::Grab, 1500}, {Step::Release, 1535}}, {1500}, 1535},
      {"a change in the millisecond of the release, after it", {{Step::Grab, 1500}, {Step::Release, 1535}}, {1535},
       std::nullopt},
      {"a hold begun after the press, a change under it", {{Step::Grab, 2010}, {Step::Release, 2020}}, {2015},
       std::nullopt},
      {"held for 35 ms within the run, changes only around it", {{Step::Grab, 1500}, {Step::Release, 1535}},
       {1400, 1600}, std::nullopt},
      {"held again and again, a change under each",
       {{Step::Grab, 1500}, {Step::Release, 1535}, {Step::Grab, 1545}, {Step::Release, 1580}},
       {1530, 1570},
       1580},
      {"held again and again, a change under the first only",
       {{Step::Grab, 1500}, {Step::Release, 1535}, {Step::Grab, 1545}, {Step::Release, 1580}},
       {1530},
       1535},
      {"still held at the press, nothing changed", {{Step::Grab, 1500}}, {}, 2000},
      {"a client that holds nothing lets go", {{Step::Grab, 1500}, {Step::OtherReleases, 1510}}, {}, 2000},
      {"the recording started anew within the run", {{Step::Unknown, 1700}}, {}, 1700},
      // What the server showed between the two recordings went unseen, the press's moment too.
      {"the press in the time no recording saw", {{Step::LastSeen, 1900}, {Step::Unknown, 2300}}, {}, 2300},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    ServerHolds holds;
    ChangeTimes changes;
    for (Time const at : c.changes) take_change(changes, at);
    std::optional<Time> last_seen;
    for (auto const& [step, at] : c.steps) {
      switch (step) {
        case Step::Grab: take_server_grab(holds, HOLDER, at); break;
        case Step::Release: take_server_release(holds, HOLDER, at); break;
        case Step::OtherReleases: take_server_release(holds, OTHER, at); break;
        case Step::LastSeen: last_seen = at; break;
        case Step::Unknown: take_unknown_holds(holds, last_seen.value_or(at), at); break;
      }
    }
    EXPECT_EQ(counts_from(holds, changes, 1000, 2000), c.counts_from);
  }
}

// Changes and holds beyond what is kept: what may have been lost counts as a change under a hold.
TEST(RunInterruptions, WhatIsNoLongerKeptCountsAsAChangeUnderAHold) {
  ServerHolds holds;
  take_server_grab(holds, 0x00600000, 1100);
  take_server_release(holds, 0x00600000, 1120);
  ChangeTimes changes;
  for (Time at = 1300; at < 1300 + 2 * changes.at.size(); ++at) take_change(changes, at);
  EXPECT_EQ(counts_from(holds, changes, 1000, 2000), Time{1120}) << "the changes that might have shown it are gone";

  ServerHolds many;
  for (Time at = 1100; at < 1100 + 10 * (many.ended.size() + 4); at += 10) {
    take_server_grab(many, 0x00600000, at);
    take_server_release(many, 0x00600000, at + 2);
  }
  ChangeTimes none;
  std::optional<Time> const from = counts_from(many, none, 1000, 2000);
  ASSERT_TRUE(from.has_value()) << "holds no longer kept, within the run, went as if nothing happened";
}

// A program that lowers the priority of the thread that looks (or of the main thread) lets busy
// processes hold the desktop off: the count changes, so the next look starts the run over, and a
// policy that lets every busy process go first is set back. A priority that stays as it was
// changes nothing. On a thread of its own: a nice value once raised cannot be lowered again.
TEST(RunInterruptions, ALoweredPriorityIsAnInterruption) {
  std::thread([] {
    uint64_t const before = interruptions_so_far();
    EXPECT_EQ(interruptions_so_far(), before) << "nothing changed, yet the count moved";

    sched_param const none{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &none), 0);
    uint64_t const after_idle = interruptions_so_far();
    EXPECT_GT(after_idle, before) << "SCHED_IDLE went unseen";
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER) << "SCHED_IDLE was not set back";

    auto const self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int const nice = ::getpriority(PRIO_PROCESS, self);
    ASSERT_EQ(errno, 0);
    ASSERT_EQ(::setpriority(PRIO_PROCESS, self, std::min(nice + 5, 19)), 0);
    uint64_t const after_nice = interruptions_so_far();
    EXPECT_GT(after_nice, after_idle) << "a higher nice value went unseen";
    EXPECT_EQ(interruptions_so_far(), after_nice) << "a priority that stayed lowered counted again";
  }).join();
}

}  // namespace
}  // namespace kelvane::platform::shell
