// When the watch has the desktop present a window's frame again: a drawing into the window that is
// none of ours (more drawings reported than the presenter sent), never one of ours however the
// reports fall; and, while a program draws its picture anew after every frame, no more often than
// the longest wait, set back only once nothing has called for the frame for that long. The watch's
// functions on a record of their own, with the time given.
#include <gtest/gtest.h>

#include <variant>

#include "../src/shell_state.hpp"
#include "../src/screen_watch/watch_runs.hpp"

namespace kelvane::platform::shell {
namespace {

using Clock = ScreenWatch::Clock;
using Watched = ScreenWatch::Watched;
using namespace std::chrono_literals;

constexpr unsigned long OUR_WINDOW = 0x00400010;

// The presenter sends one request into the window (counted before it goes out)...
struct Sent {};
// ... and the server has answered it.
struct Answered {};
// The server reports the last rectangle of a drawing into the window.
struct Reported {};
// The window's damage object is made (its first report is of the window as it stands).
struct DamageMade {};
// A round trip of the watch's own, asked once the requests answered until now were, and the events
// it came behind taken.
struct RoundTrip {};
using Step = std::variant<Sent, Answered, Reported, DamageMade, RoundTrip>;

Watched& one_window(ScreenWatch::Shared& shared) {
  Watched& w = shared.windows.emplace_back();
  w.id = 1;
  w.native = OUR_WINDOW;
  w.parts.emplace_back().area = {0, 0, 10, 10};
  return w;
}

// Plays the steps, counting Sent and Answered on the presenter's side as present() does (the
// request is counted before it goes out, answered after its round trip).
bool asked_after(std::vector<Step> const& steps) {
  ScreenWatch::Shared shared;
  Watched& w = one_window(shared);
  Clock::time_point const now = Clock::now();
  for (Step const& step : steps) {
    if (std::holds_alternative<Sent>(step)) {
      ++w.drawings_ours;
    } else if (std::holds_alternative<Answered>(step)) {
      w.drawings_ours_done = w.drawings_ours;
    } else if (std::holds_alternative<Reported>(step)) {
      watch::drawing_reported(shared, OUR_WINDOW, now);
    } else if (std::holds_alternative<DamageMade>(step)) {
      watch::damage_made_over(shared, OUR_WINDOW, watch::drawings_done(shared));
    } else {
      watch::drawings_caught_up(shared, watch::drawings_done(shared));
    }
  }
  return watch::ask_present_again(w, now);
}

TEST(PresentAgain, OnlyADrawingOfAnotherProgramsCallsForTheFrame) {
  struct Case {
    char const* how;
    std::vector<Step> steps;
    bool asked;
  } const cases[] = {
      {"our frames, each reported", {Sent{}, Reported{}, Answered{}, Sent{}, Answered{}, Reported{}}, false},
      {"the report of the window as it stood when the damage object was made", {DamageMade{}, Reported{}}, false},
      {"the damage object made over a window not shown: nothing reported", {DamageMade{}, RoundTrip{}}, false},
      // Frames answered before the damage object was made are reported to none.
      {"a drawing after the damage object was made over frames of ours",
       {Sent{}, Answered{}, Sent{}, Answered{}, DamageMade{}, Reported{}, Reported{}}, true},
      {"a drawing after our frame", {Sent{}, Reported{}, Answered{}, Reported{}}, true},
      {"a drawing before any frame of ours", {Reported{}}, true},
      // Which of the two came last is not known: the frame is asked for again.
      {"two drawings reported for one frame of ours", {Sent{}, Reported{}, Reported{}, Answered{}}, true},
      // A frame of ours into a window no one could see drew nothing: once the watch's round trip
      // shows every report of it has come, it no longer stands for a drawing of another's.
      {"a drawing after a frame of ours that drew nothing", {Sent{}, Answered{}, RoundTrip{}, Reported{}}, true},
      {"a frame that drew nothing, not yet known", {Sent{}, Answered{}, Reported{}}, false},
      {"a frame of ours still on its way at the round trip", {Sent{}, RoundTrip{}, Reported{}}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(asked_after(c.steps), c.asked);
  }
}

// A program draws its picture into the window every 3 ms, the frame presented again taking it away
// each time until the next: the card shows as drawn for a moment after each frame. The frame is
// asked for at once, then after waits that double up to a second, and no more often than that
// while the program goes on; once it has stopped, the wait is set back only after a second with
// nothing calling for the frame, and the next picture is then answered at once.
TEST(PresentAgain, APictureDrawnAnewAfterEveryFrameIsAskedForOnceASecond) {
  ScreenWatch::Shared shared;
  Watched& w = one_window(shared);
  Clock::time_point const start = Clock::now();
  std::vector<int64_t> asked_at_ms;
  bool picture = false;
  // A frame presented again: its own change on the screen calls for a reading at once, which finds
  // the card as drawn before the program draws again.
  auto const present = [&](Clock::time_point now) {
    ++w.version;
    ++w.drawings_ours;
    watch::drawing_reported(shared, OUR_WINDOW, now);
    picture = false;
    w.parts[0].now = Seen::AsDrawn;
    watch::present_called_by_look(shared, w, now);
  };
  // A look every 10 ms besides finds the card drawn over where the picture stands, else as drawn.
  auto const step = [&](int64_t ms, bool drawing) {
    Clock::time_point const now = start + std::chrono::milliseconds(ms);
    if (drawing && ms % 3 == 0) {
      watch::drawing_reported(shared, OUR_WINDOW, now);
      picture = true;
    }
    if (ms % 10 == 5) {
      w.parts[0].now = picture ? Seen::DrawnOver : Seen::AsDrawn;
      watch::present_called_by_look(shared, w, now);
    }
    if (watch::ask_present_again(w, now)) {
      asked_at_ms.push_back(ms);
      present(now);
    }
  };
  for (int64_t ms = 0; ms < 4000; ++ms) step(ms, true);
  ASSERT_FALSE(asked_at_ms.empty());
  EXPECT_EQ(asked_at_ms.front(), 0) << "the first picture was not answered at once";
  EXPECT_LE(asked_at_ms.size(), 8u);
  for (std::size_t i = 1; i < asked_at_ms.size(); ++i)
    EXPECT_GE(asked_at_ms[i] - asked_at_ms[i - 1], 50);
  for (std::size_t i = 6; i < asked_at_ms.size(); ++i)
    EXPECT_GE(asked_at_ms[i] - asked_at_ms[i - 1], 1000) << "asked again within the longest wait";

  // The program stops, and the frame asked for next takes its last picture away. Within a second
  // of the last look that found the picture, the wait is still the longest...
  int64_t ms = 4000;
  for (; picture; ++ms) step(ms, false);
  int64_t const gone = ms;
  for (; ms < gone + 990; ++ms) step(ms, false);
  EXPECT_EQ(w.present_wait, std::chrono::milliseconds(1000)) << "the wait was set back within a second";
  // ... and after a second and more with the card as drawn, it is the shortest again: a picture,
  // and another 60 ms after the frame that took it away, are each answered at once.
  for (; ms < gone + 1100; ++ms) step(ms, false);
  for (int64_t const at : {gone + 1100, gone + 1160}) {
    Clock::time_point const now = start + std::chrono::milliseconds(at);
    watch::drawing_reported(shared, OUR_WINDOW, now);
    EXPECT_TRUE(watch::ask_present_again(w, now)) << "a picture " << at - gone << " ms after the last waited";
    present(now);
  }
}

}  // namespace
}  // namespace kelvane::platform::shell
