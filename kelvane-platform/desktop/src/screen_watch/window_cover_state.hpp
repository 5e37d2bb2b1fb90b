// What the shell keeps of the windows over ours (window_cover.cpp). Internal to the desktop shell.
#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/x11.hpp"

namespace kelvane::platform::shell {

// The boxes of the other programs' top-level windows as their structure events last gave them
// (window_cover.cpp), and, for each of our windows, the windows that lay over its watched part
// when last looked, so a change of them is told from a restack of our own window manager's frame.
struct OtherWindows {
  struct Known {
    ::Window window = None;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool mapped = false;
    bool shown_meanwhile = false;  // mapped since the covers were last settled (it may be gone again)
  };
  // One window over ours and the part of the watched box it covers.
  struct Over {
    ::Window window = None;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(Over const&, Over const&) = default;
  };
  struct Covers {
    WindowId id = 0;
    std::vector<Over> over;  // sorted by window
    PixelRect box;           // the watched part they were found over, in the root's coordinates
  };
  std::vector<Known> known;
  std::vector<Covers> covers;
  bool unsettled = false;  // a structure event came since the covers were last settled
};

// A structure event of the root's children, read on the aux connection: keeps the other windows'
// boxes (window_cover.cpp).
void take_structure_event(Shell::State& state, XEvent const& event);
// After the structure events of a batch: for each of our windows whose covers changed, queues
// one CoverChanged saying how.
void settle_covers(Shell::State& state);
// The part of our window the covers are kept over: its watched areas' box, else the whole window,
// in the window's pixels; none while the window is not shown.
std::optional<PixelRect> watched_box(Shell::State const& state, WindowId id, Size window_size);

// Queues one CoverChanged for the window, unless one waits already.
void queue_cover_changed(Shell::State& state, WindowId id, CoverChange how);
// Whether another window is drawn over part of the area of our window (its pixels), by the
// server's stacking order; true also when the server could not say. And whether one window
// above ours lies over the whole of every area.
bool window_over(x11::Connection& c, ::Window ours, PixelRect area);
bool wholly_under_another(x11::Connection& c, ::Window ours, std::span<PixelRect const> areas);

}  // namespace kelvane::platform::shell
