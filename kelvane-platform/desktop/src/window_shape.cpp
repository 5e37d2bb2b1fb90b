// Whether a program cut one of our windows to a shape of its own. Any client may set the bounding
// shape of another client's window: a program shapes Kelvane's window down to the Approve button
// and draws a dialog of its own around it, underneath. Nothing covers the button, and the owner
// clicks a button whose context is the program's. Kelvane sets no shape on its windows, so a
// bounding or input shape on one of them that leaves out part of it is another program's. A window
// that holds ours (a window manager's frame) may be shaped, for rounded corners say, but not so
// that it cuts away part of the card the owner reads. A shape set on our own window is set back
// as soon as its report comes; one on a window that holds ours is not ours to set back.
//
// Any client may change our window in other ways too: set a border of its own on it (whose
// picture is the program's), or put it into a window of its own, with a title of its own over
// the card. Kelvane sets no border, and only the window manager (the owner of the WM_Sn selection
// of the screen, as ICCCM has it) holds our windows in frames of its own: a border is set back,
// and a press meanwhile, or while a window of another client holds ours, is refused as a change
// of Kelvane's window.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <SDL2/SDL.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdio>

#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

struct Box {
  int64_t x0, y0, x1, y1;
  int64_t area() const { return (x1 - x0) * (y1 - y0); }
};

// Whether the window's shape of this kind holds the whole box (the window's own coordinates). The
// server hands a shape out as rectangles that do not overlap; an unshaped window's is its own box.
bool shape_holds(Display* display, ::Window window, int kind, Box box) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
  int64_t held = 0;
  for (int i = 0; i < count; ++i) {
    int64_t const x0 = std::max<int64_t>(box.x0, rects[i].x);
    int64_t const y0 = std::max<int64_t>(box.y0, rects[i].y);
    int64_t const x1 = std::min<int64_t>(box.x1, int64_t{rects[i].x} + rects[i].width);
    int64_t const y1 = std::min<int64_t>(box.y1, int64_t{rects[i].y} + rects[i].height);
    if (x1 > x0 && y1 > y0) held += (x1 - x0) * (y1 - y0);
  }
  if (rects != nullptr) XFree(rects);
  return held == box.area();
}

bool cut(x11::Connection& c, ShapeWatch const& shapes, ::Window ours, PixelRect area) {
  Display* display = c.display();
  XWindowAttributes a{};
  if (XGetWindowAttributes(display, ours, &a) == 0) return true;
  Box const whole{0, 0, a.width, a.height};
  if (!shape_holds(display, ours, ShapeBounding, whole)) return true;
  if (shapes.input && !shape_holds(display, ours, ShapeInput, whole)) return true;
  // What of the area lies outside our window is not ours to show.
  std::optional<PixelRect> const inside = clipped_to(area, a.width, a.height);
  if (!inside) return false;
  area = *inside;

  // Up from our window: each window that holds it, up to the root, must show all of the area.
  ::Window current = ours;
  for (int level = 0; level < 32; ++level) {
    std::optional<::Window> const parent = x11::parent_of(display, current);
    if (!parent) return true;
    if (*parent == None) return false;
    int x = 0;
    int y = 0;
    ::Window child = None;
    if (XTranslateCoordinates(display, ours, *parent, area.x, area.y, &x, &y, &child) == 0) return true;
    if (!shape_holds(display, *parent, ShapeBounding, Box{x, y, int64_t{x} + area.width, int64_t{y} + area.height}))
      return true;
    current = *parent;
  }
  return true;
}

// The client a resource id belongs to: its id with the client's part of it alone (the server
// gives every client a base under one mask).
unsigned long client_of(Display* display, unsigned long id) {
  xcb_setup_t const* setup = xcb_get_setup(XGetXCBConnection(display));
  return id & ~static_cast<unsigned long>(setup->resource_id_mask);
}

}  // namespace

bool changed_by_another(Shell::State& state, ::Window ours) {
  if (!state.aux) return true;
  x11::Connection& c = *state.aux;
  Display* display = c.display();
  XWindowAttributes a{};
  if (XGetWindowAttributes(display, ours, &a) == 0) return true;
  if (a.border_width != 0) {
    XSetWindowBorderWidth(display, ours, 0);
    XFlush(display);
    return true;
  }
  char name[32];
  std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display));
  ::Window const manager = XGetSelectionOwner(display, c.atom(name));
  ::Window current = ours;
  for (int level = 0; level < 32; ++level) {
    std::optional<::Window> const parent = x11::parent_of(display, current);
    if (!parent) return true;
    if (*parent == None) return c.sync_failed();
    if (manager == None || client_of(display, *parent) != client_of(display, manager)) return true;
    current = *parent;
  }
  return true;
}

void start_shape_watch(Shell::State& state) {
  int event_base = 0;
  int error_base = 0;
  if (!state.aux || !XShapeQueryExtension(state.aux->display(), &event_base, &error_base)) return;
  int major = 0;
  int minor = 0;
  XShapeQueryVersion(state.aux->display(), &major, &minor);
  state.shapes.present = true;
  state.shapes.input = major > 1 || (major == 1 && minor >= 1);
  state.shapes.event_base = event_base;
}

void watch_shape_of(Shell::State& state, ::Window window) {
  if (!state.shapes.present || window == None) return;
  XShapeSelectInput(state.aux->display(), window, ShapeNotifyMask);
  XFlush(state.aux->display());
}

void take_shape_event(Shell::State& state, XEvent const& event) {
  if (!state.shapes.present || event.type != state.shapes.event_base + ShapeNotify) return;
  auto const& shaped = reinterpret_cast<XShapeEvent const&>(event);
  // A window made whole again (our own setting back among them) cuts nothing.
  if (!shaped.shaped) return;
  for (WindowId id : state.windows) {
    if (native_of(SDL_GetWindowFromID(id)).window != shaped.window) continue;
    // Kelvane sets no shape on its windows: another program's is set back at once, as another
    // program's opacity is, so that it stands only until this moment and blocks no press after it.
    // The controls wait their arming time again from here.
    XShapeCombineMask(state.aux->display(), shaped.window, shaped.kind, 0, 0, None, ShapeSet);
    XFlush(state.aux->display());
    queue_cover_changed(state, id, CoverChange::Shaped);
  }
}

bool shaped_by_another(Shell& shell, Window const& window, PixelRect area) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0) return true;
  // Without the extension no program can shape a window on this server.
  if (!state.shapes.present) return false;
  bool const shaped = cut(*state.aux, state.shapes, static_cast<::Window>(window.native_id()), area);
  return state.aux->sync_failed() || shaped;
}

}  // namespace kelvane::platform::shell
