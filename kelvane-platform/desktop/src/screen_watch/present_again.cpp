// The frame presented again where a program drew into our window. Any client may draw into any
// window, ours included, with no window over it, and what it draws stays there until our frame
// changes, however long the card stands still: a line over the Action line, or one in the window
// above the card ("Kelvane checked this request"), where no part is watched. So every drawing into
// a watched window that is not one of ours has the frame presented again at once, as after a lost
// present, whatever it touched and whatever lies near.
//
// The server reports every drawing into the window (its damage object, screen_damage.cpp), each
// request once, its rectangles one after another, but not whose it was. Ours are counted instead:
// the presenter counts its requests into the window before they go out, so that the report of one
// can never come before it is counted, and a report beyond the count is another program's. A
// request of ours that drew nothing (the window hidden at the time, or not yet watched by a damage
// object: one made reports none of the requests answered before it) would leave the count one
// ahead and take the next program's drawing for ours, so the count is caught up in every round of
// the thread that waited for an answer of the server, before its looks count: once one is
// answered and the events that came before it are taken, every report of a request the server had
// answered before it was asked has come, and a request whose report did not drew nothing. A
// drawing of another program's that comes while one of ours is still on its way may be counted as
// ours; ours then comes after it and draws the whole window over it.
//
// Where the reports lapsed (another client destroyed our damage object, which any client may, or
// the thread's connection was lost and made anew), whatever was drawn meanwhile went unreported,
// and calls for the frame again. A look at the parts that finds a picture with no window over it
// calls for it too.
// The watch thread has the frame presented through a repaint it posts to the desktop's loop
// (post_present_again), which the loop hands out as a window that lost its pixels.
//
// Where the frame presented again does not take the picture away (one drawn over the screen, or
// one a program draws anew right after each frame of ours), asking again at once would keep the
// desktop presenting: it is asked once for each frame, and again only after a wait that doubles up
// to a second, set back only once nothing has called for the frame for that long (a program
// redrawing its lie every few milliseconds leaves the card as drawn for a moment after each frame,
// and each such moment would otherwise bring the wait back to its shortest).
#include <algorithm>

#include "../shell_state.hpp"
#include "watch_runs.hpp"

namespace kelvane::platform::shell {

namespace {

using Clock = ScreenWatch::Clock;
using Shared = ScreenWatch::Shared;
using Watched = ScreenWatch::Watched;
using Part = ScreenWatch::Part;

constexpr auto PRESENT_WAIT_FIRST = std::chrono::milliseconds(50);
constexpr auto PRESENT_WAIT_LONGEST = std::chrono::milliseconds(1000);

Watched* watched_native(Shared& shared, unsigned long window) {
  auto const at = std::ranges::find_if(shared.windows, [&](Watched const& w) { return w.native == window; });
  return at == shared.windows.end() ? nullptr : &*at;
}

// Something calls for the frame again: the thread's next round asks for it, at once where the wait
// allows (a frame asked for already is on its way, and the round after it asks again).
void call_for_present(Shared& shared, Watched& w, Clock::time_point now) {
  w.present_owed = true;
  w.present_called_at = now;
  if (w.present_asked_for != w.version)
    shared.next_look = std::min(shared.next_look, std::max(now, w.present_asked_at + w.present_wait));
}

}  // namespace

void drawing_into(Shell::State& state, unsigned long window, uint32_t requests) {
  if (!state.watch.shared) return;
  std::lock_guard lock(state.watch.shared->mutex);
  if (Watched* w = watched_native(*state.watch.shared, window)) w->drawings_ours += requests;
}

void drawn_into(Shell::State& state, unsigned long window) {
  if (!state.watch.shared) return;
  std::lock_guard lock(state.watch.shared->mutex);
  if (Watched* w = watched_native(*state.watch.shared, window)) w->drawings_ours_done = w->drawings_ours;
}

namespace watch {

void drawing_reported(Shared& shared, unsigned long window, Clock::time_point now) {
  Watched* w = watched_native(shared, window);
  if (w == nullptr || ++w->drawings_reported <= w->drawings_ours) return;
  w->drawings_reported = w->drawings_ours;
  call_for_present(shared, *w, now);
}

void damage_made_over(Shared& shared, unsigned long window, DrawingsDone const& done) {
  Watched* w = watched_native(shared, window);
  if (w == nullptr) return;
  ++w->drawings_ours;
  ++w->drawings_ours_done;
  for (auto const& [id, answered] : done)
    if (id == w->id) w->drawings_reported = std::max(w->drawings_reported, answered);
}

void drawings_unreported(Shared& shared, unsigned long window, Clock::time_point now) {
  if (Watched* w = watched_native(shared, window)) call_for_present(shared, *w, now);
}

DrawingsDone drawings_done(Shared const& shared) {
  DrawingsDone done;
  for (Watched const& w : shared.windows) done.emplace_back(w.id, w.drawings_ours_done);
  return done;
}

void drawings_caught_up(Shared& shared, DrawingsDone const& done) {
  for (auto const& [id, answered] : done)
    if (Watched* w = watched_of(shared, id)) w->drawings_reported = std::max(w->drawings_reported, answered);
}

void present_called_by_look(Shared& shared, Watched& w, Clock::time_point now) {
  if (std::ranges::any_of(w.parts, [](Part const& p) { return p.now == Seen::DrawnOver; })) {
    call_for_present(shared, w, now);
    return;
  }
  if (!std::ranges::all_of(w.parts, [](Part const& p) { return p.now == Seen::AsDrawn; })) {
    w.present_called_at = now;
    return;
  }
  if (now - w.present_called_at >= PRESENT_WAIT_LONGEST) w.present_wait = {};
}

bool ask_present_again(Watched& w, Clock::time_point now) {
  if (!w.present_owed || w.present_asked_for == w.version || now - w.present_asked_at < w.present_wait) return false;
  w.present_owed = false;
  w.present_asked_for = w.version;
  w.present_asked_at = now;
  w.present_wait = std::clamp<Clock::duration>(2 * w.present_wait, PRESENT_WAIT_FIRST, PRESENT_WAIT_LONGEST);
  return true;
}

}  // namespace watch

}  // namespace kelvane::platform::shell
