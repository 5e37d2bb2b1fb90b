// How the looks at a watched window count toward its parts' runs (screen_watch.cpp), and the
// watch thread (screen_watch_thread.cpp). Internal to the desktop shell; the rules and why are at
// the top of screen_watch.cpp.
#pragma once
#include <chrono>
#include <optional>
#include <vector>

#include "../shell_state.hpp"

namespace kelvane::platform::shell::watch {

// Where the server reports every change of the screen, two changes over a part further apart than
// this with no reading of it between show a picture that stood unread. Closer together, they are
// taken as the pieces of one drawing (a compositing manager's frame, a window drawn in a few
// requests).
inline constexpr int32_t CHANGE_STEP_MS = 8;
// Where it does not, time is counted by bounds. Looks further apart than this, by the server's
// clock, leave the time between them uncovered.
inline constexpr int32_t GAP_BOUND_MS = 80;
// A look whose answer took longer than this saw the server only after another client let it go,
// or the server or the desktop did not run meanwhile: in every mode, a press the server stamped
// meanwhile counts no time from before it (ServerStalls).
inline constexpr auto LATE_ANSWER = std::chrono::milliseconds(40);
// A change the server reported over a part must be met by a reading this soon, in every mode,
// whatever held the reading off (the reading is asked for at once; a compositing manager repaints
// often, and a busy machine takes a while): otherwise what it drew stood unread, and a chain of
// changes each closer than CHANGE_STEP to the one before stands unread no longer than this. It is
// the bound the looks are held to where the server does not report its changes, and stays under
// LATE_ANSWER plus the time a reading takes on a busy machine.
inline constexpr int32_t MET_WITHIN_MS = 50;
// For this long after a look found something in place of the frame, that is what a refusal tells.
inline constexpr int64_t SEEN_TOLD_FOR_MS = 2000;

// One look at a window: when it was (the server's time, none when the server could not say),
// whether its answer came late, whether it read the pixels, and what it found of each part.
struct Look {
  std::optional<Time> at;
  bool late = false;
  uint32_t late_ms = 0;  // how late the answer came, beyond the quickest (where it came late)
  bool reports_broken = false;  // the reports could not be trusted just now (late for that)
  bool reading = false;
  uint64_t continues = 0;  // the desktop's stops, freezes and lowered priorities counted before the look
  // The damage object whose reports covered the time since the look before (0: none did, or they
  // could not be trusted just now).
  uint64_t reports = 0;
  std::vector<Seen> parts;
};

// The look counts in each part's run. With the shared mutex held.
void take_look(ScreenWatch::Shared& shared, ScreenWatch::Watched& w, Look const& look);

// The server's time from which a part's run covered a press at `when`: the running one's start,
// or that of one a picture left unread ended only after the press; none where no run covered it.
std::optional<Time> run_at(ScreenWatch::Part const& p, Time when);

// How a part has shown as drawn up to a press at the server's time `when` (or the latest look,
// asked of no press): for how long without a break, counted only up to `when` however much later
// the press is judged, only from the end of the latest hold of the server by another client that
// broke into it, and, where the server stalled after the run began and answered no look in time
// between the stall and the press, only up to the stall's start; and what ended the time counted
// before (Unwatched where
// no look reached `when`, a change before it went unread, or the server held or stalled).
// `reached`: a look came near enough before `when`.
struct PartHistory {
  uint32_t shown_ms = 0;
  Seen why = Seen::AsDrawn;
  WatchBreak broke_by = WatchBreak::Nothing;  // where the looks did not cover the time: which rule ended it
  uint32_t over_ms = 0;
};
PartHistory part_history(ScreenWatch::Part const& p, Time when, bool reached, ServerHolds const& holds,
                         ServerStalls const& stalls, int64_t now_ms);

ScreenWatch::Watched* watched_of(ScreenWatch::Shared& shared, WindowId id);

// Wakes the thread, and takes the rings back once it has woken.
void ring(ScreenWatch::Shared const& shared);
void clear_rings(ScreenWatch::Shared const& shared);

// Starts the thread of the watch with the shared record; false when it could not be started.
bool start_watch_thread(std::shared_ptr<ScreenWatch::Shared> shared);

}  // namespace kelvane::platform::shell::watch
