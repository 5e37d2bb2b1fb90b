// Whether another window lies over part of ours. A program can place a window over a card, even
// one that lets clicks through to what lies below (an empty input shape), and show a harmless
// "OK" where Approve is; the owner's click on it would approve. Visibility events cannot be
// relied on to tell (a compositing manager keeps every window "unobscured"), so the X server's
// stacking order is asked at the moment of the press: every window stacked above ours at each
// level from our window up to the root, and every window inside ours (any client may make one),
// that is mapped and drawn and meets the area. The compositing manager's own overlay window is
// not in that order, as the Composite extension defines it.
#include <X11/Xlib.h>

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

}  // namespace

bool area_covered(Shell& shell, Window const& window, PixelRect area) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0) return true;
  bool const over = covered(*state.aux, static_cast<::Window>(window.native_id()), area);
  // A window that went away between two questions leaves an error: the answer then stands on
  // less than it should, and counts as covered.
  return state.aux->sync_failed() || over;
}

}  // namespace kelvane::platform::shell
