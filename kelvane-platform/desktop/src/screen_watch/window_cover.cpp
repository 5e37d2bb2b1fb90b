// Whether another window lies over part of ours. A program can place a window over a card, even
// one that lets clicks through to what lies below (an empty input shape), and show a harmless
// "OK" where Approve is; the owner's click on it would approve. Visibility events cannot be
// relied on to tell (a compositing manager keeps every window "unobscured"), so the X server's
// stacking order is asked at the moment of the press: every window stacked above ours at each
// level from our window up to the root, and every window inside ours (any client may make one),
// that is mapped and drawn and meets the area. The compositing manager's own overlay window is
// not in that order, as the Composite extension defines it.
//
// A control the owner may press waits its arming time again when what lies over it changes for
// the owner: a window over the watched part of ours comes, goes, moves or is stacked below ours.
// The windows over that part are kept from one batch of the root's structure events to the next
// and compared; a restack of our own window (or of the window manager's frame that holds it) with
// nothing over the part changes nothing the owner saw, and keeps the arming. Our window raised
// above a window that lay over the part is told apart: what it shows there was hidden until now.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "../shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

struct Box {
  int64_t x0, y0, x1, y1;
  bool meets(Box const& other) const { return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1; }
};

// How many windows' places are asked at once: each answer waits in memory until it is read.
constexpr std::size_t ASKED_AT_ONCE = 4096;

// The outer box of a window in its parent's coordinates, moved by (dx, dy), from the server's two
// answers; none when the window is not drawn (unmapped, or an input-only window, which shows
// nothing) or gone. A question that failed otherwise, or had no answer, leaves the window's place
// unknown: it is taken to lie over everything, the safe way to be wrong.
std::optional<Box> box_of_answers(xcb_connection_t* x, xcb_get_window_attributes_cookie_t attributes_asked,
                                  xcb_get_geometry_cookie_t geometry_asked, int dx, int dy) {
  constexpr Box EVERYWHERE{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  xcb_generic_error_t* attributes_error = nullptr;
  xcb_generic_error_t* geometry_error = nullptr;
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> const attributes(
      xcb_get_window_attributes_reply(x, attributes_asked, &attributes_error), &std::free);
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> const geometry(
      xcb_get_geometry_reply(x, geometry_asked, &geometry_error), &std::free);
  // A window listed a moment before may be gone before its turn: it lies over nothing.
  auto const gone = [](xcb_generic_error_t const* error) {
    return error != nullptr && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE);
  };
  bool const went = gone(attributes_error) || gone(geometry_error);
  std::free(attributes_error);
  std::free(geometry_error);
  if (went) return std::nullopt;
  if (!attributes || !geometry) return EVERYWHERE;
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
    return std::nullopt;
  int64_t const x0 = int64_t{geometry->x} + dx;
  int64_t const y0 = int64_t{geometry->y} + dy;
  int64_t const border = 2 * int64_t{geometry->border_width};
  return Box{x0, y0, x0 + geometry->width + border, y0 + geometry->height + border};
}

// Where each of the windows is drawn (in their parent's coordinates, moved by dx, dy), as
// box_of_answers tells it. The questions go out many at a time and their answers are read after:
// a round trip for each window held a press up for seconds behind the tens of thousands of
// windows a program may make inside ours or at the root.
std::vector<std::optional<Box>> drawn_boxes(Display* display, std::span<::Window const> windows, int dx, int dy) {
  xcb_connection_t* const x = XGetXCBConnection(display);
  std::vector<std::optional<Box>> boxes;
  boxes.reserve(windows.size());
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
  for (std::size_t from = 0; from < windows.size(); from += ASKED_AT_ONCE) {
    asked.clear();
    for (::Window const window : windows.subspan(from, std::min(ASKED_AT_ONCE, windows.size() - from)))
      asked.emplace_back(xcb_get_window_attributes(x, static_cast<xcb_window_t>(window)),
                         xcb_get_geometry(x, static_cast<xcb_drawable_t>(window)));
    for (auto const& [attributes, geometry] : asked) boxes.push_back(box_of_answers(x, attributes, geometry, dx, dy));
  }
  return boxes;
}

std::optional<Box> drawn_box(Display* display, ::Window window, int dx, int dy) {
  return drawn_boxes(display, std::span(&window, 1), dx, dy).front();
}

// Whether a window among `children` from `first` on is drawn over the box (all in the
// coordinates of their parent, moved by dx, dy).
bool any_drawn_over(Display* display, std::span<::Window const> children, std::size_t first, Box const& box, int dx,
                    int dy) {
  if (first >= children.size()) return false;
  return std::ranges::any_of(drawn_boxes(display, children.subspan(first), dx, dy),
                             [&](std::optional<Box> const& drawn) { return drawn && drawn->meets(box); });
}

// The children of a window in stacking order, bottom first, however many; false when the window
// is gone.
bool children_of(Display* display, ::Window window, ::Window& parent, std::vector<::Window>& children) {
  std::optional<x11::Tree> tree = x11::query_tree(display, window);
  if (!tree) return false;
  parent = tree->parent;
  children = std::move(tree->children);
  return true;
}

// Whether the questions about the window tree since the last round trip failed (the windows'
// places answer their failures as values, the rest at the connection), other than for windows that
// went away. Another program's window listed a moment before and gone before its
// turn (a program that read the clipboard and ended, a window manager's passing window) leaves
// BadWindow, or BadDrawable: it lies over nothing. Any other error leaves the answer standing on
// less than it should.
bool tree_read_failed(x11::Connection& c) {
  std::bitset<256> errors = c.sync_error_codes();
  errors.reset(BadWindow);
  errors.reset(BadDrawable);
  return errors.any();
}

bool covered_at(x11::Connection& c, ::Window ours, PixelRect area) {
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
  if (any_drawn_over(display, inside, 0, in_ours, 0, 0)) return true;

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
    auto const first_above = static_cast<std::size_t>(at - siblings.begin()) + 1;
    if (any_drawn_over(display, siblings, first_above, target, origin_x, origin_y)) return true;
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

// The window of ours held by a child of the root (a window manager's frame, or ours itself).
::Window top_level_of(Display* display, ::Window window) {
  ::Window current = window;
  for (int level = 0; level < 32; ++level) {
    std::optional<::Window> const parent = x11::parent_of(display, current);
    if (!parent) return None;
    if (*parent == None) return current;
    current = *parent;
  }
  return None;
}

// The windows drawn over the box (the root's coordinates) above `top` among the root's children
// (bottom first), each with the part of the box it covers, sorted by window.
std::vector<OtherWindows::Over> windows_over(Display* display, std::vector<::Window> const& children, ::Window top,
                                             Box const& box) {
  std::vector<OtherWindows::Over> over;
  auto const at = std::ranges::find(children, top);
  if (at == children.end()) return over;
  std::span<::Window const> const above(at + 1, children.end());
  std::vector<std::optional<Box>> const boxes = drawn_boxes(display, above, 0, 0);
  for (std::size_t i = 0; i < above.size(); ++i) {
    auto const& drawn = boxes[i];
    if (!drawn || !drawn->meets(box)) continue;
    over.push_back({above[i], std::max(drawn->x0, box.x0), std::max(drawn->y0, box.y0), std::min(drawn->x1, box.x1),
                    std::min(drawn->y1, box.y1)});
  }
  std::ranges::sort(over, {}, &OtherWindows::Over::window);
  return over;
}

// How the windows over ours changed: only windows that lay over it and now lie below it, where
// they were, is ours brought to the front.
CoverChange how_changed(std::vector<OtherWindows::Over> const& before, std::vector<OtherWindows::Over> const& after,
                        Display* display, std::vector<::Window> const& children, ::Window top) {
  auto const top_at = std::ranges::find(children, top);
  for (OtherWindows::Over const& now : after)
    if (std::ranges::find(before, now) == before.end()) return CoverChange::WindowChanged;
  for (OtherWindows::Over const& was : before) {
    if (std::ranges::find(after, was) != after.end()) continue;
    auto const at = std::ranges::find(children, was.window);
    if (at == children.end() || top_at == children.end() || at > top_at) return CoverChange::WindowChanged;
    auto const drawn = drawn_box(display, was.window, 0, 0);
    if (!drawn || drawn->x0 > was.x0 || drawn->y0 > was.y0 || drawn->x1 < was.x1 || drawn->y1 < was.y1)
      return CoverChange::WindowChanged;
  }
  return CoverChange::BroughtToFront;
}

}  // namespace

void queue_cover_changed(Shell::State& state, WindowId id, CoverChange how) {
  covers_changed_for(state, id);
  auto const queued = std::ranges::find_if(
      state.pending, [&](Event const& e) { return e.kind == EventKind::CoverChanged && e.window == id; });
  if (queued != state.pending.end()) {
    // Of two changes before the desktop heard of either, one that is not a raise of ours wins.
    if (how != CoverChange::BroughtToFront) queued->cover = how;
    return;
  }
  Event news;
  news.kind = EventKind::CoverChanged;
  news.window = id;
  news.cover = how;
  state.pending.push_back(std::move(news));
}

void take_structure_event(Shell::State& state, XEvent const& event) {
  if (!state.aux) return;
  x11::Connection& c = *state.aux;
  auto const changed = root_child_of(event, c.root());
  if (!changed) return;
  state.others.unsettled = true;
  auto& known = state.others.known;
  auto at = std::ranges::find_if(known, [&](OtherWindows::Known const& k) { return k.window == *changed; });
  bool const gone = event.type == DestroyNotify ||
                    (event.type == ReparentNotify && event.xreparent.parent != c.root());
  if (gone) {
    // A window shown and gone again within one batch may have lain over ours for that moment.
    if (at != known.end() && at->shown_meanwhile) {
      at->mapped = false;
      return;
    }
    if (at != known.end()) known.erase(at);
    return;
  }
  if (at == known.end()) {
    if (known.size() >= 1024) return;
    known.push_back({*changed});
    at = known.end() - 1;
    if (event.type != CreateNotify) {
      XWindowAttributes a{};
      at->mapped = XGetWindowAttributes(c.display(), *changed, &a) != 0 && a.map_state != IsUnmapped;
    }
  }
  if (event.type == MapNotify) {
    at->mapped = true;
    at->shown_meanwhile = true;
  } else if (event.type == UnmapNotify) {
    at->mapped = false;
  }
  if (auto const box = box_now(c.display(), event, *changed)) {
    at->x0 = box->x0, at->y0 = box->y0, at->x1 = box->x1, at->y1 = box->y1;
  }
  c.take_errors();  // the window may have gone meanwhile
}

std::optional<PixelRect> watched_box(Shell::State const& state, WindowId id, Size window_size) {
  std::optional<PixelRect> box;
  if (state.watch.shared) {
    std::lock_guard lock(state.watch.shared->mutex);
    for (ScreenWatch::Watched const& w : state.watch.shared->windows) {
      if (w.id != id || w.parts.empty()) continue;
      int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
      for (ScreenWatch::Part const& part : w.parts) {
        PixelRect const& a = part.area;
        x0 = std::min(x0, a.x), y0 = std::min(y0, a.y);
        x1 = std::max(x1, a.x + a.width), y1 = std::max(y1, a.y + a.height);
      }
      box = PixelRect{x0, y0, x1 - x0, y1 - y0};
    }
  }
  if (box) return box;
  if (window_size.width <= 0 || window_size.height <= 0) return std::nullopt;
  return PixelRect{0, 0, window_size.width, window_size.height};
}

void settle_covers(Shell::State& state) {
  if (!state.aux || !state.others.unsettled) return;
  state.others.unsettled = false;
  x11::Connection& c = *state.aux;
  Display* display = c.display();
  ::Window parent = None;
  std::vector<::Window> children;
  bool const listed = children_of(display, c.root(), parent, children);
  auto& covers = state.others.covers;
  std::erase_if(covers, [&](OtherWindows::Covers const& k) { return std::ranges::find(state.windows, k.id) == state.windows.end(); });
  for (WindowId id : state.windows) {
    NativeWindow const ours = native_of(SDL_GetWindowFromID(id));
    if (ours.window == None) continue;
    auto entry = std::ranges::find_if(covers, [&](OtherWindows::Covers const& k) { return k.id == id; });
    if (entry == covers.end()) entry = covers.insert(covers.end(), OtherWindows::Covers{id, {}, {}});
    auto const on_screen = screen_box(display, c.root(), ours.window);
    if (!listed || !on_screen) {
      // Hidden: showing it again arms its controls anew anyway.
      entry->over.clear();
      entry->box = {};
      continue;
    }
    auto const part = watched_box(state, id, Size{static_cast<int32_t>(on_screen->x1 - on_screen->x0),
                                                  static_cast<int32_t>(on_screen->y1 - on_screen->y0)});
    if (!part) continue;
    Box const box{on_screen->x0 + part->x, on_screen->y0 + part->y, on_screen->x0 + part->x + part->width,
                  on_screen->y0 + part->y + part->height};
    ::Window const top = top_level_of(display, ours.window);
    std::vector<OtherWindows::Over> over = windows_over(display, children, top, box);
    bool const same_part = entry->box == PixelRect{static_cast<int32_t>(box.x0), static_cast<int32_t>(box.y0),
                                                   static_cast<int32_t>(box.x1 - box.x0), static_cast<int32_t>(box.y1 - box.y0)};
    if (same_part) {
      bool const flashed = std::ranges::any_of(state.others.known, [&](OtherWindows::Known const& k) {
        return k.shown_meanwhile && !k.mapped && Box{k.x0, k.y0, k.x1, k.y1}.meets(box);
      });
      if (over != entry->over)
        queue_cover_changed(state, id, how_changed(entry->over, over, display, children, top));
      else if (flashed)
        queue_cover_changed(state, id, CoverChange::WindowChanged);
    }
    // A part watched anew (another card, our window moved) starts from what lies over it now.
    entry->over = std::move(over);
    entry->box = PixelRect{static_cast<int32_t>(box.x0), static_cast<int32_t>(box.y0), static_cast<int32_t>(box.x1 - box.x0),
                           static_cast<int32_t>(box.y1 - box.y0)};
  }
  std::erase_if(state.others.known, [](OtherWindows::Known const& k) { return k.shown_meanwhile && !k.mapped; });
  for (OtherWindows::Known& k : state.others.known) k.shown_meanwhile = false;
  c.take_errors();
}

std::optional<CoverChange> cover_changed_now(Shell& shell, Window const& window) {
  Shell::State& state = shell.state();
  if (!state.aux) return CoverChange::WindowChanged;
  // Every event the server made before this round trip has reached the aux connection after it.
  XSync(state.aux->display(), False);
  check_desktop_settings(state, false);
  auto const news = std::ranges::find_if(state.pending, [&](Event const& e) {
    return e.kind == EventKind::CoverChanged && e.window == window.id();
  });
  if (news == state.pending.end()) return std::nullopt;
  CoverChange const how = news->cover;
  state.pending.erase(news);
  return how;
}

bool window_over(x11::Connection& c, ::Window ours, PixelRect area) {
  // An error left by an earlier request on this connection (a frame presented to a window that
  // went away, a reading of the screen) is not this question's.
  (void)c.sync_failed();
  bool const over = covered_at(c, ours, area);
  // Our own window and those that hold it answer for themselves in covered_at, a failed question
  // about them counting as covered.
  return over || tree_read_failed(c);
}

bool wholly_under_another(x11::Connection& c, ::Window ours, std::span<PixelRect const> areas) {
  Display* display = c.display();
  ::Window parent = None;
  std::vector<::Window> children;
  auto const origin = screen_box(display, c.root(), ours);
  if (areas.empty() || !origin || !children_of(display, c.root(), parent, children)) return false;
  ::Window const top = top_level_of(display, ours);
  auto const at = std::ranges::find(children, top);
  if (at == children.end()) return false;
  for (std::optional<Box> const& drawn : drawn_boxes(display, std::span<::Window const>(at + 1, children.end()), 0, 0)) {
    if (!drawn) continue;
    bool const holds_all = std::ranges::all_of(areas, [&](PixelRect const& a) {
      int64_t const x0 = origin->x0 + a.x;
      int64_t const y0 = origin->y0 + a.y;
      return drawn->x0 <= x0 && drawn->y0 <= y0 && drawn->x1 >= x0 + a.width && drawn->y1 >= y0 + a.height;
    });
    if (holds_all) return !tree_read_failed(c);
  }
  (void)c.sync_failed();
  return false;
}

std::vector<PixelRect> hidden_parts(Shell& shell, Window const& window, std::size_t room) {
  Shell::State& state = shell.state();
  std::vector<PixelRect> hidden;
  if (!state.aux || window.native_id() == 0 || room == 0) return hidden;
  x11::Connection& c = *state.aux;
  Display* display = c.display();
  auto const ours = static_cast<::Window>(window.native_id());
  auto const box = screen_box(display, c.root(), ours);
  ::Window parent = None;
  std::vector<::Window> children;
  if (!box || !children_of(display, c.root(), parent, children)) {
    (void)c.sync_failed();
    return hidden;
  }
  auto const add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    x0 = std::max(x0, box->x0), y0 = std::max(y0, box->y0);
    x1 = std::min(x1, box->x1), y1 = std::min(y1, box->y1);
    if (x0 >= x1 || y0 >= y1) return;
    PixelRect const part{static_cast<int32_t>(x0 - box->x0), static_cast<int32_t>(y0 - box->y0),
                         static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
    if (hidden.size() < room) {
      hidden.push_back(part);
      return;
    }
    PixelRect& last = hidden.back();
    int32_t const lx1 = std::max(last.x + last.width, part.x + part.width);
    int32_t const ly1 = std::max(last.y + last.height, part.y + part.height);
    last.x = std::min(last.x, part.x), last.y = std::min(last.y, part.y);
    last.width = lx1 - last.x, last.height = ly1 - last.y;
  };
  Screen const* screen = DefaultScreenOfDisplay(display);
  int64_t const sw = WidthOfScreen(screen);
  int64_t const sh = HeightOfScreen(screen);
  add(INT32_MIN, INT32_MIN, 0, INT32_MAX);  // left of the screen
  add(sw, INT32_MIN, INT32_MAX, INT32_MAX);  // right of it
  add(0, INT32_MIN, sw, 0);                  // above it
  add(0, sh, sw, INT32_MAX);                 // below it
  for (OtherWindows::Over const& over : windows_over(display, children, top_level_of(display, ours), *box))
    add(over.x0, over.y0, over.x1, over.y1);
  if (tree_read_failed(c)) hidden.clear();  // the next frame asks again
  return hidden;
}

bool area_covered(Shell& shell, Window const& window, PixelRect area) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0) return true;
  return window_over(*state.aux, static_cast<::Window>(window.native_id()), area);
}

}  // namespace kelvane::platform::shell
