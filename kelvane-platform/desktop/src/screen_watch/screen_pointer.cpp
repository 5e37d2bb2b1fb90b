// The mouse pointer's picture is part of what the owner reads. Any client may define a cursor of
// its own on the root window, or on Kelvane's window (XDefineCursor works on any client's
// window), and a cursor may be large and in colour: a picture of "Run: git status" laid over the
// card's Action line, or an item's Username and Password rows swapped, with an arrow drawn inside
// it where the hand is. No reading of the screen (GetImage) includes the pointer, and no DAMAGE
// report comes for it. So:
// - while a card is watched, Kelvane's windows show a pointer of Kelvane's own: an arrow it draws
//   itself, its tip at the hotspot, at the owner's pointer size (a large pointer chosen for
//   accessibility stays large) up to 96 pixels. No picture of the owner's cursor theme is shown:
//   its folders are the owner's to write, and so any program's, and a picture there may show a
//   line of its own over the card, or draw its arrow far from the point where a press lands. The
//   size, too, any program may raise (the Xcursor.size resource any client may write), and gains
//   nothing by it but a larger true arrow;
// - the server tells the watch's connection of every change of a pointer's picture (XFixes cursor
//   notify, with the picture's serial; a cursor never changes once made), and the watch learns
//   each picture's size and hotspot, and whether its pixels are our pointer's, once per serial;
// - every master pointer counts (XInput 2 lets a session have several, each with its own
//   picture): the server answers the picture of the connection's own pointer, so the watch makes
//   each master its own in turn to ask;
// - a picture other than ours whose box (where the pointer stands, less the hotspot, by its size)
//   reaches into a watched part ends the part's run, and one that came and went before its size
//   could be learnt ends every run; our pointer is set again on the watched windows where another
//   was shown. A picture a check saw standing over a part is told as another program's; one that
//   came and went between two checks may have stood anywhere on the pointer's way, and is told
//   only as time the watch could not check (the owner's own pointer, coming onto the card from
//   another window, shows that window's picture on the way);
// - the server's own pointer, the first cursor it makes (the root's picture while no client has
//   set one), is no program's picture: a fixed glyph of a few pixels that says nothing of a card.
// The watch thread checks at every round and whenever the server reports a change.
#include <SDL2/SDL.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "input_requests.hpp"
#include "../shell_state.hpp"
#include "watch_runs.hpp"

namespace kelvane::platform::shell {

namespace {

using Shared = ScreenWatch::Shared;

// Serials kept of the pictures reported between two checks; past this, every run ends.
constexpr std::size_t REPORTED_KEPT = 64;
// Pictures remembered by serial (the pointers a session shows are a few dozen).
constexpr std::size_t KNOWN_KEPT = 256;
// The serial of the server's own pointer: the first cursor the server makes, at its start, before
// any client can make one.
constexpr unsigned long SERVER_POINTER_SERIAL = 1;

// The outline of our arrow, on a side of 1: the tip at the origin, the left edge straight down
// from it and the upper edge at 45 degrees to the wing, then the tail, going round.
struct Corner {
  double x, y;
};
constexpr Corner ARROW[] = {
    {0.0, 0.0},      // the tip
    {0.0, 0.80},     // the foot of the left edge
    {0.215, 0.615},  // the notch left of the tail
    {0.365, 0.93},   // the tail's end
    {0.535, 0.865},
    {0.395, 0.58},   // the notch right of the tail
    {0.58, 0.58},    // the wing, on the upper edge
};

bool inside_arrow(double x, double y, int32_t side) {
  bool inside = false;
  for (std::size_t i = 0, j = std::size(ARROW) - 1; i < std::size(ARROW); j = i++) {
    double const xi = ARROW[i].x * side, yi = ARROW[i].y * side;
    double const xj = ARROW[j].x * side, yj = ARROW[j].y * side;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

double distance_to_outline(double x, double y, int32_t side) {
  double nearest = std::numeric_limits<double>::max();
  for (std::size_t i = 0, j = std::size(ARROW) - 1; i < std::size(ARROW); j = i++) {
    double const xi = ARROW[i].x * side, yi = ARROW[i].y * side;
    double const dx = ARROW[j].x * side - xi, dy = ARROW[j].y * side - yi;
    double const along = std::clamp(((x - xi) * dx + (y - yi) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    nearest = std::min(nearest, std::hypot(x - xi - along * dx, y - yi - along * dy));
  }
  return nearest;
}

}  // namespace

// Each pixel is sampled at 4 by 4 points: those inside the outline give its cover, and those
// further inside than the edge's width the black. The tip lies at the hotspot pixel's top left
// corner, so that pixel is the arrow's topmost and leftmost.
PointerPicture own_arrow(int owners_size) {
  int32_t const side = std::clamp(owners_size, OWN_POINTER_SMALLEST, OWN_POINTER_LARGEST);
  PointerPicture p{side, side, 0, 0, std::vector<uint32_t>(static_cast<std::size_t>(side) * side, 0)};
  constexpr int SAMPLES = 4;
  double const edge = std::max(1.0, side / 24.0);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      int covered = 0;
      int black = 0;
      for (int sy = 0; sy < SAMPLES; ++sy)
        for (int sx = 0; sx < SAMPLES; ++sx) {
          double const px = x + (sx + 0.5) / SAMPLES;
          double const py = y + (sy + 0.5) / SAMPLES;
          if (!inside_arrow(px, py, side)) continue;
          ++covered;
          if (distance_to_outline(px, py, side) >= edge) ++black;
        }
      constexpr int ALL = SAMPLES * SAMPLES;
      // Premultiplied: the white part's channels are no more than the cover.
      auto const alpha = static_cast<uint32_t>((covered * 255 + ALL / 2) / ALL);
      auto const white = static_cast<uint32_t>(((covered - black) * 255 + ALL / 2) / ALL);
      p.argb[static_cast<std::size_t>(y) * side + x] = alpha << 24 | white << 16 | white << 8 | white;
    }
  return p;
}

namespace {

// Makes our pointer once: our arrow at the owner's pointer size, and the SDL cursor the windows
// show (SDL sets its own cursor on its windows whenever the pointer enters one, so ours must be
// SDL's). Its pixels are the same as those of the X cursor the watch sets again.
void make_own_pointer(Shell::State& state) {
  OwnPointer& own = state.watch.pointer;
  if (own.tried || !state.aux) return;
  own.tried = true;
  Display* display = state.aux->display();
  auto const picture = std::make_shared<PointerPicture const>(own_arrow(XcursorGetDefaultSize(display)));
  if (XcursorImage* image = XcursorImageCreate(picture->width, picture->height)) {
    image->xhot = static_cast<XcursorDim>(picture->xhot);
    image->yhot = static_cast<XcursorDim>(picture->yhot);
    std::ranges::copy(picture->argb, image->pixels);
    own.cursor = XcursorImageLoadCursor(display, image);
    XcursorImageDestroy(image);
  }
  // SDL reads the pixels only while it makes its cursor.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(picture->argb.data()), picture->width,
                                                            picture->height, 32, picture->width * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
  if (surface != nullptr) {
    own.sdl_cursor = SDL_CreateColorCursor(surface, picture->xhot, picture->yhot);
    SDL_FreeSurface(surface);
  }
  own.picture = picture;
}

bool same_picture(XFixesCursorImage const& image, PointerPicture const& picture) {
  if (image.width != picture.width || image.height != picture.height || image.xhot != picture.xhot ||
      image.yhot != picture.yhot)
    return false;
  for (std::size_t i = 0; i < picture.argb.size(); ++i)
    if (static_cast<uint32_t>(image.pixels[i]) != picture.argb[i]) return false;
  return true;
}

PointerWatch::Known const* known_of(PointerWatch const& p, unsigned long serial) {
  auto const at = std::ranges::find_if(p.known, [&](PointerWatch::Known const& k) { return k.serial == serial; });
  return at == p.known.end() ? nullptr : &*at;
}

// What a picture the server answered is, remembered by its serial once our picture is known.
PointerWatch::Known learn(PointerWatch& p, XFixesCursorImage const& image, PointerPicture const* ours) {
  if (PointerWatch::Known const* known = known_of(p, image.cursor_serial)) return *known;
  PointerWatch::Known k{image.cursor_serial, false, image.width, image.height, image.xhot, image.yhot};
  k.ours = ours != nullptr && (image.cursor_serial == SERVER_POINTER_SERIAL || same_picture(image, *ours));
  if (ours != nullptr) {
    if (p.known.size() >= KNOWN_KEPT) p.known.erase(p.known.begin());
    p.known.push_back(k);
  }
  return k;
}

// Whether the connection broke (another client may close it at any moment): the extensions'
// libraries must not be asked anything on a broken one.
bool broken(WatchConnection const& c) { return !c.x || xcb_connection_has_error(XGetXCBConnection(c.x->display())) != 0; }

bool learn_pointers(WatchConnection& c) {
  PointerWatch& p = c.pointer;
  if (p.tried) return p.present;
  if (broken(c)) return false;  // tried again on the next connection
  p.tried = true;
  Display* display = c.x->display();
  int error_base = 0;
  int fixes_major = 2;
  int fixes_minor = 0;
  // A connection that broke meanwhile asks nothing more (the next connection learns it all anew).
  if (XFixesQueryExtension(display, &p.fixes_event_base, &error_base) == 0 || broken(c) ||
      XFixesQueryVersion(display, &fixes_major, &fixes_minor) == 0 || fixes_major < 2 || broken(c))
    return false;
  // XInput 2 through XCB (input_requests.hpp): libXi ends the process when the connection breaks
  // under its first request.
  std::optional<uint8_t> const input = xi::query_version(XGetXCBConnection(display));
  if (!input) return false;
  p.input_opcode = *input;
  xi::keep_events(display, *input);
  p.present = true;
  return true;
}

void learn_masters(xcb_connection_t* connection, PointerWatch& p) {
  p.masters.clear();
  if (auto const masters = xi::master_pointers(connection)) p.masters.assign(masters->begin(), masters->end());
  p.masters_changed = false;
  p.shown.clear();
}

// Where each master pointer stands and what it shows: its picture asked anew when the server
// reported a change (the server answers the picture of the connection's own pointer, so each
// master becomes ours in turn), else only its place.
std::vector<PointerWatch::Shown> shown_now(Display* display, PointerWatch& p, PointerPicture const* ours,
                                           bool& unanswered) {
  std::vector<PointerWatch::Shown> now;
  bool const several = p.masters.size() > 1;
  bool pictures = p.reported_lost || p.shown.size() != p.masters.size() || (several && !p.reported.empty());
  if (!pictures && !p.reported.empty() && !p.shown.empty()) {
    // One master: it shows the picture reported last, and one already known need not be asked.
    if (known_of(p, p.reported_last) == nullptr)
      pictures = true;
    else
      p.shown.front().serial = p.reported_last;
  }
  if (pictures) {
    xcb_connection_t* const connection = XGetXCBConnection(display);
    std::optional<uint16_t> const kept = several ? xi::client_pointer(connection) : std::nullopt;
    for (int master : p.masters) {
      if (several) xi::set_client_pointer(connection, static_cast<uint16_t>(master));
      XFixesCursorImage* image = XFixesGetCursorImage(display);
      if (image == nullptr) {
        unanswered = true;
        continue;
      }
      (void)learn(p, *image, ours);
      now.push_back({master, image->cursor_serial, image->x, image->y});
      XFree(image);
    }
    if (kept) xi::set_client_pointer(connection, *kept);
    return now;
  }
  for (PointerWatch::Shown s : p.shown) {
    PointerWatch::Known const* known = known_of(p, s.serial);
    if (s.serial == 0 || (known != nullptr && known->ours)) {
      now.push_back(s);  // nothing, or ours: where it stands does not matter
      continue;
    }
    if (!several) {
      // The picture and its place in one answer: the picture reported last may be gone by the
      // time its place is asked (the pointer gone on onto the card, showing ours there).
      XFixesCursorImage* image = XFixesGetCursorImage(display);
      if (image == nullptr) {
        unanswered = true;
        continue;
      }
      (void)learn(p, *image, ours);
      now.push_back({s.master, image->cursor_serial, image->x, image->y});
      XFree(image);
      continue;
    }
    std::optional<xi::PointerPlace> const place =
        xi::pointer_place(XGetXCBConnection(display), static_cast<uint32_t>(DefaultRootWindow(display)),
                          static_cast<uint16_t>(s.master));
    if (!place) {
      unanswered = true;
      continue;
    }
    s.x = static_cast<int>(std::floor(place->x));
    s.y = static_cast<int>(std::floor(place->y));
    now.push_back(s);
  }
  return now;
}

ForeignPointer box_of(PointerWatch::Known const& k, int x, int y, bool placed) {
  int64_t const x0 = int64_t{x} - k.xhot;
  int64_t const y0 = int64_t{y} - k.yhot;
  return ForeignPointer{false, x0, y0, x0 + k.width, y0 + k.height, placed};
}

}  // namespace

void show_own_pointer(Shell::State& state) {
  make_own_pointer(state);
  OwnPointer const& own = state.watch.pointer;
  if (state.watch.shared) {
    std::lock_guard lock(state.watch.shared->mutex);
    state.watch.shared->own_cursor = own.cursor;
    state.watch.shared->own_picture = own.picture;
  }
  if (own.sdl_cursor != nullptr) SDL_SetCursor(own.sdl_cursor);
}

void keep_own_pointer(Shell::State& state) {
  OwnPointer& own = state.watch.pointer;
  // Gone on to another window of ours, the pointer has ours from SDL.
  if (own.cursor == None || SDL_GetMouseFocus() != nullptr) return;
  Display* display = nullptr;
  for (WindowId id : state.windows)
    if (SDL_Window* sdl = SDL_GetWindowFromID(id)) {
      // On SDL's own connection, after its own request to set none.
      NativeWindow const native = native_of(sdl);
      if (native.display == nullptr) continue;
      XDefineCursor(native.display, native.window, own.cursor);
      display = native.display;
    }
  if (display != nullptr) XFlush(display);
}

void start_pointer_reports(WatchConnection& c, bool watching) {
  if (broken(c) || !learn_pointers(c) || watching == c.pointer.selected) return;
  PointerWatch& p = c.pointer;
  Display* display = c.x->display();
  XFixesSelectCursorInput(display, c.x->root(), watching ? XFixesDisplayCursorNotifyMask : 0);
  xi::select_hierarchy(XGetXCBConnection(display), static_cast<uint32_t>(c.x->root()), watching);
  XFlush(display);
  p.selected = watching;
  p.masters_changed = true;
  p.reported.clear();
  p.reported_lost = false;
}

bool take_pointer_event(WatchConnection& c, XEvent const& event) {
  PointerWatch& p = c.pointer;
  if (!p.present) return false;
  if (event.type == p.fixes_event_base + XFixesCursorNotify) {
    auto const& news = reinterpret_cast<XFixesCursorNotifyEvent const&>(event);
    p.reported_last = news.cursor_serial;
    if (std::ranges::find(p.reported, news.cursor_serial) == p.reported.end()) {
      if (p.reported.size() < REPORTED_KEPT)
        p.reported.push_back(news.cursor_serial);
      else
        p.reported_lost = true;
    }
    return true;
  }
  if (event.type == GenericEvent && event.xcookie.extension == p.input_opcode &&
      event.xcookie.evtype == XI_HierarchyChanged) {
    p.masters_changed = true;
    return true;
  }
  return false;
}

std::vector<ForeignPointer> foreign_pointers(WatchConnection& c, Shared& shared) {
  std::vector<ForeignPointer> foreign;
  // A broken connection reads nothing: its looks count as not checked, and it is made anew.
  if (broken(c)) return foreign;
  PointerWatch& p = c.pointer;
  if (!learn_pointers(c) || !p.selected) {
    // Without the server's reports no picture is known: none counts as ours.
    if (!p.present) foreign.push_back({true});
    return foreign;
  }
  std::shared_ptr<PointerPicture const> ours;
  ::Cursor own_cursor = None;
  std::vector<::Window> windows;
  {
    std::lock_guard lock(shared.mutex);
    ours = shared.own_picture;
    own_cursor = shared.own_cursor;
    for (ScreenWatch::Watched const& w : shared.windows) windows.push_back(w.native);
  }
  if (ours != p.known_against) {
    p.known.clear();
    p.known_against = ours;
  }
  Display* display = c.x->display();
  if (p.masters_changed) learn_masters(XGetXCBConnection(display), p);
  if (broken(c)) return foreign;
  bool unanswered = false;
  std::vector<PointerWatch::Shown> now = shown_now(display, p, ours.get(), unanswered);
  if (unanswered || p.reported_lost) foreign.push_back({true});
  bool ours_again = false;
  for (PointerWatch::Shown const& s : now) {
    if (s.serial == 0) continue;
    PointerWatch::Known const* known = known_of(p, s.serial);
    if (known == nullptr) {
      foreign.push_back({true});  // our picture not yet known
      continue;
    }
    if (known->ours) continue;
    foreign.push_back(box_of(*known, s.x, s.y, true));
    // Set ours again where another's was set just now (one standing elsewhere a while, the
    // root's beside our window, was set again already when it came).
    ours_again = ours_again || std::ranges::find(p.reported, s.serial) != p.reported.end();
  }
  // Pictures shown since the last check and gone already: where each master stands now, or
  // anywhere when nothing is known of it.
  for (unsigned long serial : p.reported) {
    if (serial == 0 || std::ranges::any_of(now, [&](PointerWatch::Shown const& s) { return s.serial == serial; }))
      continue;
    PointerWatch::Known const* known = known_of(p, serial);
    if (known == nullptr) {
      foreign.push_back({true});
      continue;
    }
    if (known->ours) continue;
    for (PointerWatch::Shown const& s : now) foreign.push_back(box_of(*known, s.x, s.y, false));
  }
  p.reported.clear();
  p.reported_lost = false;
  p.shown = std::move(now);
  if (ours_again && own_cursor != None) {
    // Another program's cursor on our window (for all pointers, or for one): ours again.
    for (::Window window : windows) {
      XDefineCursor(display, window, own_cursor);
      for (int master : p.masters)
        xi::change_cursor(XGetXCBConnection(display), static_cast<uint32_t>(window), static_cast<uint32_t>(own_cursor),
                          static_cast<uint16_t>(master));
    }
    (void)c.x->sync_failed();  // a window may be gone
  }
  return foreign;
}

void pointers_seen(Shared& shared, std::span<ForeignPointer const> foreign) {
  if (foreign.empty()) return;
  int64_t const now_ms = platform::unix_ms(shared.clock);
  auto const pixels_showed = [](Seen seen) { return seen != Seen::AsDrawn && seen != Seen::PointerChanged; };
  for (ScreenWatch::Watched& w : shared.windows) {
    auto const reaches = [&](ForeignPointer const& f, ScreenWatch::Part const& p) {
      if (f.anywhere || !w.origin) return true;
      int64_t const left = w.origin->first + int64_t{p.area.x};
      int64_t const top = w.origin->second + int64_t{p.area.y};
      return f.x0 < left + p.area.width && left < f.x1 && f.y0 < top + p.area.height && top < f.y1;
    };
    // What the pixels show in place of the frame says more: the pointer is told of only where
    // they show the card as drawn.
    bool const pixels_tell = std::ranges::any_of(w.parts, [&](ScreenWatch::Part const& p) { return pixels_showed(p.now); });
    bool window_reached = false;
    for (ScreenWatch::Part& p : w.parts) {
      bool const seen_over = std::ranges::any_of(foreign, [&](ForeignPointer const& f) { return f.placed && reaches(f, p); });
      if (!seen_over) {
        // Shown somewhere on the pointer's way since the last check: time not checked, which
        // a run ended for a reason of its own already keeps.
        bool const maybe = std::ranges::any_of(foreign, [&](ForeignPointer const& f) { return !f.placed && reaches(f, p); });
        if (maybe && p.running) {
          p.running = false;
          p.broke = Seen::Unwatched;
        }
        continue;
      }
      window_reached = true;
      p.running = false;
      p.broke = Seen::PointerChanged;
      if (p.now == Seen::AsDrawn && !pixels_tell) p.now = Seen::PointerChanged;
    }
    if (!window_reached) continue;
    // The owner reads the card as a whole: where its other parts' looks did not cover a moment
    // since (a server kept busy by the changes of the pointer), the pointer is what they hear of,
    // unless the pixels showed something else there a moment ago.
    for (ScreenWatch::Part& p : w.parts) {
      if (pixels_showed(p.seen_instead) && now_ms - p.seen_instead_ms < watch::SEEN_TOLD_FOR_MS) continue;
      p.seen_instead = Seen::PointerChanged;
      p.seen_instead_ms = now_ms;
    }
  }
}

}  // namespace kelvane::platform::shell
