// What the shell keeps of the shapes set on our windows (window_shape.cpp). Internal to the desktop
// shell.
#pragma once
#include <X11/Xlib.h>

#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::platform::shell {

// The SHAPE extension, when the server has it (window_shape.cpp).
struct ShapeWatch {
  bool present = false;
  bool input = false;  // input shapes too (SHAPE 1.1)
  int event_base = 0;
};

// The SHAPE extension on the aux connection (window_shape.cpp): looked for at the start, each of
// our windows watched for shapes set on it, and a ShapeNotify about one of them queued as
// CoverChanged.
void start_shape_watch(Shell::State& state);
void watch_shape_of(Shell::State& state, ::Window window);
void take_shape_event(Shell::State& state, XEvent const& event);

// Whether another client changed our window itself (window_shape.cpp): set a border on it (set
// back here), or holds it in a window of its own that is not the window manager's. True when the
// server could not say.
bool changed_by_another(Shell::State& state, ::Window ours);

}  // namespace kelvane::platform::shell
