// Whether another window lies over part of ours. A program can place a window over a card, even
// one that lets clicks through to what lies below (an empty input shape), and show a harmless
// "OK" where Approve is; the owner's click on it would approve. Visibility events cannot be
// relied on to tell (a compositing manager keeps every window "unobscured"), so the X server's
// stacking order is asked at the moment of the press: every window stacked above ours at each
// level from our window up to the root, and every window inside ours (any client may make one),
// that is mapped and drawn and meets the area. The compositing manager's own overlay window is
// not in that order, as the Composite extension defines it.
#include <X11/Xlib.h>

#include <SDL2/SDL.h>

#include <algorithm>

#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

struct Box {
  int64_t x0, y0, x1, y1;
  bool meets(Box const& other) const { return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1; }
};

// The outer box of a window in its parent's coordinates, moved by (dx, dy); none when the
// window is not drawn (unmapped, or an input-only window, which shows nothing).
std::optional<Box> drawn_box(Display* display, ::Window window, int dx, int dy) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(display, window, &a) == 0) return std::nullopt;  // gone meanwhile
  if (a.map_state != IsViewable || a.c_class != InputOutput) return std::nullopt;
  int64_t const x = int64_t{a.x} + dx;
  int64_t const y = int64_t{a.y} + dy;
  int64_t const border = 2 * int64_t{a.border_width};
  return Box{x, y, x + a.width + border, y + a.height + border};
}

// Whether a window among `children` from `first` on is drawn over the box (all in the
// coordinates of their parent, moved by dx, dy).
bool any_drawn_over(Display* display, ::Window const* children, unsigned first, unsigned count, Box const& box, int dx,
                    int dy) {
  for (unsigned i = first; i < count; ++i)
    if (auto drawn = drawn_box(display, children[i], dx, dy); drawn && drawn->meets(box)) return true;
  return false;
}

// The children of a window in stacking order, bottom first; false when the window is gone.
bool children_of(Display* display, ::Window window, ::Window& parent, std::vector<::Window>& children) {
  ::Window root = None;
  ::Window* list = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) return false;
  children.assign(list, list + count);
  if (list != nullptr) XFree(list);
  return true;
}

bool covered(x11::Connection& c, ::Window ours, PixelRect area) {
  Display* display = c.display();
  ::Window const root = c.root();
  int root_x = 0;
  int root_y = 0;
  ::Window child = None;
  if (XTranslateCoordinates(display, ours, root, area.x, area.y, &root_x, &root_y, &child) == 0) return true;
  Box const target{root_x, root_y, int64_t{root_x} + area.width, int64_t{root_y} + area.height};

  ::Window parent = None;
  std::vector<::Window> inside;
  if (!children_of(display, ours, parent, inside)) return true;
  Box const in_ours{area.x, area.y, int64_t{area.x} + area.width, int64_t{area.y} + area.height};
  if (any_drawn_over(display, inside.data(), 0, static_cast<unsigned>(inside.size()), in_ours, 0, 0)) return true;

  // Up from our window: at each level, the siblings stacked above the one that holds ours.
  ::Window current = ours;
  for (int level = 0; level < 32 && current != root && parent != None; ++level) {
    ::Window grandparent = None;
    std::vector<::Window> siblings;
    if (!children_of(display, parent, grandparent, siblings)) return true;
    auto const at = std::ranges::find(siblings, current);
    if (at == siblings.end()) return true;  // restacked meanwhile
    int origin_x = 0;
    int origin_y = 0;
    if (XTranslateCoordinates(display, parent, root, 0, 0, &origin_x, &origin_y, &child) == 0) return true;
    auto const first_above = static_cast<unsigned>(at - siblings.begin()) + 1;
    if (any_drawn_over(display, siblings.data(), first_above, static_cast<unsigned>(siblings.size()), target, origin_x,
                       origin_y))
      return true;
    current = parent;
    parent = grandparent;
  }
  return false;
}

// The window an event about the root's children is about, and whether it is one (`event` is
// the root the selection was made on).
std::optional<::Window> root_child_of(XEvent const& event, ::Window root) {
  switch (event.type) {
    case CreateNotify:
      return event.xcreatewindow.parent == root ? std::optional(event.xcreatewindow.window) : std::nullopt;
    case MapNotify: return event.xmap.event == root ? std::optional(event.xmap.window) : std::nullopt;
    case UnmapNotify: return event.xunmap.event == root ? std::optional(event.xunmap.window) : std::nullopt;
    case ConfigureNotify:
      return event.xconfigure.event == root ? std::optional(event.xconfigure.window) : std::nullopt;
    case DestroyNotify:
      return event.xdestroywindow.event == root ? std::optional(event.xdestroywindow.window) : std::nullopt;
    case CirculateNotify:
      return event.xcirculate.event == root ? std::optional(event.xcirculate.window) : std::nullopt;
    case ReparentNotify: return event.xreparent.event == root ? std::optional(event.xreparent.window) : std::nullopt;
    case GravityNotify: return event.xgravity.event == root ? std::optional(event.xgravity.window) : std::nullopt;
    default: return std::nullopt;
  }
}

// Where a window of ours lies on the screen now; none while it is not shown.
std::optional<Box> screen_box(Display* display, ::Window root, ::Window window) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(display, window, &a) == 0 || a.map_state != IsViewable) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = None;
  if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0) return std::nullopt;
  return Box{x, y, int64_t{x} + a.width, int64_t{y} + a.height};
}

// The changed window's box now: from the event where it says, else from the server; none when
// it is gone or cannot be read.
std::optional<Box> box_now(Display* display, XEvent const& event, ::Window window) {
  if (event.type == DestroyNotify) return std::nullopt;
  if (event.type == CreateNotify) {
    XCreateWindowEvent const& c = event.xcreatewindow;
    int64_t const border = 2 * int64_t{c.border_width};
    return Box{c.x, c.y, int64_t{c.x} + c.width + border, int64_t{c.y} + c.height + border};
  }
  if (event.type == ConfigureNotify) {
    XConfigureEvent const& c = event.xconfigure;
    int64_t const border = 2 * int64_t{c.border_width};
    return Box{c.x, c.y, int64_t{c.x} + c.width + border, int64_t{c.y} + c.height + border};
  }
  return drawn_box(display, window, 0, 0).or_else([&]() -> std::optional<Box> {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) return std::nullopt;
    return Box{a.x, a.y, int64_t{a.x} + a.width + 2 * int64_t{a.border_width},
               int64_t{a.y} + a.height + 2 * int64_t{a.border_width}};
  });
}

}  // namespace

void queue_cover_changed(Shell::State& state, WindowId id) {
  bool const queued = std::ranges::any_of(
      state.pending, [&](Event const& e) { return e.kind == EventKind::CoverChanged && e.window == id; });
  if (queued) return;
  Event news;
  news.kind = EventKind::CoverChanged;
  news.window = id;
  state.pending.push_back(std::move(news));
}

void take_structure_event(Shell::State& state, XEvent const& event) {
  if (!state.aux) return;
  x11::Connection& c = *state.aux;
  auto const changed = root_child_of(event, c.root());
  if (!changed) return;
  auto& known = state.others.known;
  auto at = std::ranges::find_if(known, [&](OtherWindows::Known const& k) { return k.window == *changed; });
  // A window made before we looked may have been shown; one made now was not.
  bool const was_mapped = at == known.end() ? event.type != CreateNotify : at->mapped;
  std::optional<Box> before;
  if (at != known.end() && at->mapped && at->x1 > at->x0) before = Box{at->x0, at->y0, at->x1, at->y1};
  bool mapped = event.type == MapNotify || (event.type != UnmapNotify && event.type != DestroyNotify &&
                                            event.type != CreateNotify && at != known.end() && at->mapped);
  if (at == known.end() && event.type != MapNotify && event.type != UnmapNotify && event.type != DestroyNotify &&
      event.type != CreateNotify) {
    XWindowAttributes a{};
    mapped = XGetWindowAttributes(c.display(), *changed, &a) != 0 && a.map_state != IsUnmapped;
  }
  std::optional<Box> const after = box_now(c.display(), event, *changed);
  c.take_errors();  // the window may have gone meanwhile
  // A window made, moved or let go while it was not shown changed nothing anyone sees.
  bool const seen_change = was_mapped || mapped;
  for (WindowId id : state.windows) {
    if (!seen_change) break;
    NativeWindow const ours = native_of(SDL_GetWindowFromID(id));
    if (ours.window == None || ours.window == *changed) continue;
    auto const box = screen_box(c.display(), c.root(), ours.window);
    c.take_errors();
    // A window whose earlier place is not known may have lain over ours.
    bool const meets = box && ((was_mapped && !before) || (before && before->meets(*box)) ||
                               (mapped && (!after || after->meets(*box))));
    if (meets) queue_cover_changed(state, id);
  }
  if (at != known.end()) known.erase(at);
  if (event.type != DestroyNotify && known.size() < 1024) {
    Box const box = after.value_or(Box{0, 0, 0, 0});
    known.push_back({*changed, box.x0, box.y0, box.x1, box.y1, mapped});
  }
}

bool cover_changed_now(Shell& shell, Window const& window) {
  Shell::State& state = shell.state();
  if (!state.aux) return true;
  // Every event the server made before this round trip has reached the aux connection after it.
  XSync(state.aux->display(), False);
  check_desktop_settings(state, false);
  auto const news = std::ranges::find_if(state.pending, [&](Event const& e) {
    return e.kind == EventKind::CoverChanged && e.window == window.id();
  });
  if (news == state.pending.end()) return false;
  state.pending.erase(news);
  return true;
}

bool area_covered(Shell& shell, Window const& window, PixelRect area) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0) return true;
  bool const over = covered(*state.aux, static_cast<::Window>(window.native_id()), area);
  // A window that went away between two questions leaves an error: the answer then stands on
  // less than it should, and counts as covered.
  return state.aux->sync_failed() || over;
}

}  // namespace kelvane::platform::shell
