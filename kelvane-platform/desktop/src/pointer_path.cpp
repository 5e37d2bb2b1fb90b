// Whether the person's own hand put the pointer on a control. A program can warp the pointer onto
// Approve and wait: the owner, reaching for the mouse, nudges it a little and clicks "where it
// is". So once any program has moved the pointer, a press on a control counts as the person's
// only when the person's own motion, after that move, brought the pointer into the control from
// outside it. The path is the person's XInput 2 motion in our windows (a fake move in the
// device's name is the program's: nothing within MOVE_SETTLE_MS of a program's move counts), and
// the pointer's entry into a window by the person's device counts as coming from outside it; the
// crossings a grab or a window coming and going make are no part of it (input_origin.cpp).
//
// And a press counts only where the person's path explains where the pointer is: its latest point
// lies where the press is. The X server also moves the pointer for a program with no request of
// the program's at that moment (a passive grab confined to a window warps it there when a press
// sets the grab off), and a request the recording does not read may move it too: a place the
// person's own motion did not bring the pointer to is no more the person's than a program's warp.
//
// A press refused for its way is told by whose move came last. A program's, after the person's
// last motion: the program moved the pointer there. The person's: Kelvane missed the hand's own
// way to the press (a server may send the last step's motion only after the press), and blames
// no program. A new recording's start: Kelvane could not check the way. Each asks for the pointer
// to be brought onto the control again, which is what counts after any of them. A press the
// person's hand made, after moving the pointer last, but whose way into the control their path
// does not show, is not theirs either: Kelvane missed the hand's way in (or, where the recording
// started anew, could not check it), and blames no program. Both are told here, for every
// control only the owner may press.
#include <algorithm>
#include <cstdlib>

#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

bool inside(PixelRect area, int32_t x, int32_t y) {
  return x >= area.x && y >= area.y && int64_t{x} < int64_t{area.x} + area.width &&
         int64_t{y} < int64_t{area.y} + area.height;
}

// Whether the points of the person's path in `window` after `after` and up to `until` go from
// outside the area into it.
bool path_enters(InputOriginWatch const& w, ::Window window, PixelRect area, Time after, Time until) {
  bool outside = false;
  bool entered = false;
  std::size_t const first = (w.path_next + w.path.size() - w.path_count) % w.path.size();
  for (std::size_t i = 0; i < w.path_count; ++i) {
    InputOriginWatch::PathPoint const& point = w.path[(first + i) % w.path.size()];
    if (point.window != window || ms_between(after, point.time) <= 0 || ms_between(point.time, until) < 0) continue;
    if (point.left) {
      // Gone out of the window: where it is now is not known, and is no way in from outside
      // until the person's own motion shows one.
      outside = false;
      entered = false;
    } else if (point.entered || !inside(area, point.x, point.y)) {
      outside = true;
      entered = false;
    } else if (outside) {
      entered = true;
    }
  }
  return entered;
}

// How far the press may lie from the latest motion seen, in each direction: the motion's place has
// a fraction the press's has not, and a server may fold the hand's last step before a press into
// the press itself (Xephyr delivers the motion before a press only after it), so the last few
// pixels of the hand's own way may come with no motion. A warp of a few pixels brings the pointer
// onto nothing the person's hand had not all but reached.
constexpr int32_t PLACE_SLACK = 4;

}  // namespace

bool place_explained_by_person(InputOriginWatch const& w) {
  for (std::size_t back = 1; back <= w.path_count; ++back) {
    InputOriginWatch::PathPoint const& point = w.path[(w.path_next + w.path.size() - back) % w.path.size()];
    if (ms_between(point.time, w.last_press_time) < 0) continue;
    return point.window == w.last_press_window && !point.left && std::abs(point.x - w.last_press_x) <= PLACE_SLACK &&
           std::abs(point.y - w.last_press_y) <= PLACE_SLACK;
  }
  return false;
}

void add_path_point(InputOriginWatch& w, InputOriginWatch::PathPoint point) {
  w.path[w.path_next] = point;
  w.path_next = (w.path_next + 1) % w.path.size();
  w.path_count = std::min(w.path_count + 1, w.path.size());
}

PointerWay pointer_way_to_press(InputOriginWatch const& w, Time made) {
  PointerWay way;
  way.by_person = person_moved_pointer_last(w, made) && place_explained_by_person(w);
  // A program is blamed only where its move came after the person's last motion: once the
  // person's hand has moved since, what Kelvane missed is the hand's own way to the press (a
  // server that sends the last step's motion after the press, a step folded into it), and the
  // owner is told to bring the pointer there again, which counts.
  way.unseen = !way.by_person && !program_moved_pointer_last(w, made);
  // Where the person's motion since does not bring the pointer in either, the same holds: a new
  // start of the recording is no program's move the owner should be told of.
  way.unchecked = !way.unseen && pointer_way_unchecked(w, made);
  return way;
}

bool brought_in_by_person(InputOriginWatch const& w, ::Window ours, PixelRect area) {
  if (!recording(w) || w.last_press_window != ours || !place_explained_by_person(w)) return false;
  Time const at = w.last_press_time;
  bool uncertain = false;
  std::optional<Time> const program = latest_program_move(w, at, uncertain);
  if (uncertain) return false;
  if (!program) return person_moved_pointer_last(w, at);
  Time const settled = static_cast<Time>(static_cast<uint32_t>(*program) + MOVE_SETTLE_MS);
  return person_moved_pointer_last(w, at) && path_enters(w, ours, area, settled, at);
}

bool pointer_brought_in_by_person(Shell& shell, Window const& window, PixelRect area) {
  return brought_in_by_person(shell.state().origins, static_cast<::Window>(window.native_id()), area);
}

PointerWay pointer_way_into(Shell& shell, Window const& window, PixelRect area, Event const& press) {
  PointerWay const marked{press.pointer_by_person, press.pointer_way_unseen, press.pointer_way_unchecked};
  if (!marked.by_person || pointer_brought_in_by_person(shell, window, area)) return marked;
  return PointerWay{false, !marked.unchecked, marked.unchecked};
}

}  // namespace kelvane::platform::shell
