// The windows other clients make inside a watched window, and where each lies there, as their
// structure events tell it (inside_windows.cpp). Internal to the desktop shell: the watch thread
// keeps them on its connection and takes each batch of events with screen_damage.cpp.
#pragma once
#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kelvane/platform/shell/events.hpp"

namespace kelvane::platform::shell {

// The windows inside each watched one, and the box each takes there with its border (the watched
// window's coordinates), as their structure events gave it; none where no event said (one put
// into ours from elsewhere comes with its place, not its size). Found by the watched window and
// then by the window, so that an event costs the same however many windows a program makes.
struct InsideWindows {
  using Boxes = std::unordered_map<unsigned long, std::optional<PixelRect>>;
  std::unordered_map<unsigned long, Boxes> by_watched;
  std::size_t count = 0;  // in all watched windows together
};

// How many windows inside ours the watch keeps the places of at most. No program of the owner's
// puts more than a few windows into ours; a program that floods it with windows makes the watch's
// memory grow with every one of them, so beyond this many a new window's place is not kept, and
// its next event tells of a window whose place is not known, which ends every run as a window put
// into ours from elsewhere does. About 7 MB at most.
constexpr std::size_t INSIDE_WINDOWS_KEPT = 131'072;

// The places inside a watched window that the structure events of one batch told of, per window:
// a few boxes, joined into one beyond that (a flood of windows in a corner still meets only that
// corner), or not known.
struct InsideNews {
  unsigned long window = 0;
  std::vector<PixelRect> boxes;
  bool unknown = false;

  void add(std::optional<PixelRect> box);
};

// What one structure event of a window inside a watched one says of where it lies, then and
// before: the places it may have shown something over go to `news`, and the place it takes now is
// kept for its next event.
void take_inside_event(InsideWindows& inside, XEvent const& event, InsideNews& news);

// Forgets the windows inside those no longer watched: their events are no longer selected.
void forget_inside_unwatched(InsideWindows& inside, std::span<unsigned long const> watched);

}  // namespace kelvane::platform::shell
