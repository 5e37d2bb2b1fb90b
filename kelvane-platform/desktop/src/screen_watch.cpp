// The screen watched while Kelvane shows a control only the owner may press. Reading the screen
// back at the press alone is not enough: a program that paints a decoy over the card (another
// command on the Action line, Approve and Deny in each other's places) sees the owner's press
// coming on the raw input events every client may select, and copies Kelvane's own pixels back
// over its lie a few microseconds later, before any reading of ours can reach the server. So the
// parts of our windows that hold such controls are read back all along, every 20 to 50 ms at
// times drawn at random (a program cannot foresee them, and the reading is the first request of
// its round: nothing before it tells a program that a reading comes), and a press counts only once
// the screen has shown them as we drew them, without a break, for the arming time.
//
// A compositing manager paints a frame of ours at its own next frame (on a busy machine, hundreds
// of milliseconds late), so a reading may find a frame we presented a moment before: rows that are
// those of a frame presented within RECENT_FOR, showing the same item or request, are our own and
// pass. A frame of another item or request never does, so a program cannot show the one the owner
// read a moment ago in place of the one the controls now act on. A reading that finds anything else says what it saw (another window
// over the card, our window faded by the desktop, the card off the screen, or a picture with
// nothing to explain it), for the owner's message. Nothing is read while the window shows no
// such control, is hidden, or lies wholly under another window.
#include <X11/Xlib.h>
#include <sys/random.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "kelvane/platform/shell/presenter.hpp"
#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

using Clock = ScreenWatch::Clock;

// At a press, a frame presented this recently may not be on the screen yet: it is read again
// every few milliseconds within this time.
constexpr auto SETTLE = std::chrono::milliseconds(50);
constexpr auto READ_AGAIN_AFTER = std::chrono::milliseconds(4);
// A reading takes rows of frames presented this recently as our own.
constexpr auto RECENT_FOR = std::chrono::milliseconds(1000);
// The time between two readings, drawn anew each time.
constexpr int64_t SHORTEST_GAP_US = 20'000;
constexpr int64_t LONGEST_GAP_US = 50'000;
// A compositing manager draws a window's shadow this far around it, over what lies beside it.
constexpr int32_t SHADOW_REACH = 24;

ScreenWatch::Watched* watched_of(ScreenWatch& watch, WindowId id) {
  auto const at = std::ranges::find_if(watch.windows, [&](ScreenWatch::Watched const& w) { return w.id == id; });
  return at == watch.windows.end() ? nullptr : &*at;
}

// xorshift64*, seeded from the system's random source once: the program's memory is closed to
// the user's other programs, so they cannot learn the state.
Clock::duration next_gap(ScreenWatch& watch) {
  while (watch.jitter == 0) {
    if (::getrandom(&watch.jitter, sizeof watch.jitter, 0) != static_cast<ssize_t>(sizeof watch.jitter))
      watch.jitter = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) | 1u;
  }
  watch.jitter ^= watch.jitter >> 12;
  watch.jitter ^= watch.jitter << 25;
  watch.jitter ^= watch.jitter >> 27;
  uint64_t const draw = watch.jitter * 2685821657736338717ull;
  auto const span = static_cast<uint64_t>(LONGEST_GAP_US - SHORTEST_GAP_US + 1);
  return std::chrono::microseconds(SHORTEST_GAP_US + static_cast<int64_t>(draw % span));
}

std::optional<std::pair<int, int>> origin_of(x11::Connection& c, ::Window window) {
  int left = 0;
  int top = 0;
  ::Window child = None;
  if (XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &left, &top, &child) == 0) return std::nullopt;
  return std::pair{left, top};
}

bool on_screen(x11::Connection& c, PixelRect area, int left, int top) {
  Screen const* screen = DefaultScreenOfDisplay(c.display());
  int64_t const x0 = int64_t{left} + area.x;
  int64_t const y0 = int64_t{top} + area.y;
  return x0 >= 0 && y0 >= 0 && x0 + area.width <= WidthOfScreen(screen) && y0 + area.height <= HeightOfScreen(screen);
}

PixelRect grown(PixelRect area, int32_t by) {
  return PixelRect{area.x - by, area.y - by, area.width + 2 * by, area.height + 2 * by};
}

// What a comparison that did not find our frame saw.
Seen judged(x11::Connection& c, ::Window ours, PixelRect area, Comparison comparison) {
  switch (comparison) {
    case Comparison::Same: return Seen::AsDrawn;
    case Comparison::Failed: return Seen::Unreadable;
    case Comparison::DifferentFaded: return Seen::Faded;
    case Comparison::Different: break;
  }
  bool const window_near = window_over(c, ours, grown(area, SHADOW_REACH));
  return window_near ? Seen::WindowOver : Seen::DrawnOver;
}

void record(ScreenWatch& watch, ScreenWatch::Watched& w, Seen seen) {
  ++w.readings;
  if (seen == Seen::AsDrawn) {
    if (w.now != Seen::AsDrawn) w.shown_since_ms = platform::unix_ms(watch.clock);
  } else {
    w.last_other = seen;
  }
  w.now = seen;
}

// One reading of a watched window: what the screen shows over its areas, as far as the first
// that differs.
Seen read_window(Shell::State& state, ScreenWatch::Watched& w, std::pair<int, int> origin, Clock::time_point now) {
  x11::Connection& c = *state.aux;
  for (ScreenWatch::Recent& r : w.recent)
    if (now - r.at > RECENT_FOR) r.rows.clear();
  std::span<ScreenWatch::Recent const> const usable(w.recent);
  std::size_t first_row = 0;
  for (PixelRect const& area : w.areas) {
    Seen seen = Seen::OffScreen;
    if (on_screen(c, area, origin.first, origin.second))
      seen = judged(c, w.native, area,
                    compare_with_screen(c, state.readback, *w.surface, area, origin.first, origin.second, usable,
                                        first_row));
    if (seen != Seen::AsDrawn) {
      if (seen == Seen::WindowOver) w.hidden_under_another = wholly_under_another(c, w.native, w.areas);
      return seen;
    }
    first_row += static_cast<std::size_t>(area.height);
  }
  return Seen::AsDrawn;
}

}  // namespace

void watch_screen(Shell& shell, Window const& window, Surface const& surface, std::span<PixelRect const> areas,
                  uint64_t showing) {
  Shell::State& state = shell.state();
  ScreenWatch& watch = state.watch;
  std::vector<PixelRect> inside;
  Size const size = surface.size();
  for (PixelRect const& area : areas)
    if (auto clipped = clipped_to(area, size.width, size.height)) inside.push_back(*clipped);
  ScreenWatch::Watched* w = watched_of(watch, window.id());
  if (inside.empty() || !surface.sized()) {
    if (w != nullptr) stop_watching_screen(state, window.id());
    return;
  }
  Clock::time_point const now = Clock::now();
  if (w == nullptr) {
    w = &watch.windows.emplace_back();
    w->id = window.id();
    w->shown_since_ms = platform::unix_ms(watch.clock);
  }
  w->native = static_cast<::Window>(window.native_id());
  w->surface = &surface;
  bool const same_areas = std::ranges::equal(inside, w->areas, [](PixelRect const& a, PixelRect const& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  });
  if (!same_areas || showing != w->showing) {
    // Parts not watched until now were never seen to show what we drew; the rows of earlier
    // frames were kept for other parts.
    auto const held = [&](PixelRect const& a) {
      return std::ranges::any_of(w->areas, [&](PixelRect const& b) {
        return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
      });
    };
    if (!std::ranges::all_of(inside, held)) w->shown_since_ms = platform::unix_ms(watch.clock);
    w->areas = std::move(inside);
    w->showing = showing;
    for (ScreenWatch::Recent& r : w->recent) r.rows.clear();
  }
  if (watch.next_read == Clock::time_point{}) watch.next_read = now + next_gap(watch);
  // Where the screen cannot be read back, no reading will look for these rows.
  if (state.readback.state == ScreenReadback::State::Unreadable) return;
  ScreenWatch::Recent& fresh = w->recent[w->recent_next];
  w->recent_next = (w->recent_next + 1) % w->recent.size();
  fresh.at = now;
  fresh.rows.clear();
  std::span<uint32_t const> const pixels = surface.pixels();
  for (PixelRect const& area : w->areas)
    for (int32_t row = 0; row < area.height; ++row)
      fresh.rows.push_back(row_hash(pixels.subspan(
          static_cast<std::size_t>(area.y + row) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(area.x),
          static_cast<std::size_t>(area.width))));
}

void stop_watching_screen(Shell::State& state, WindowId id) {
  std::erase_if(state.watch.windows, [&](ScreenWatch::Watched const& w) { return w.id == id; });
  if (state.watch.windows.empty()) state.watch.next_read = {};
}

void covers_changed_for(Shell::State& state, WindowId id) {
  if (ScreenWatch::Watched* w = watched_of(state.watch, id)) w->hidden_under_another = false;
}

std::optional<Clock::time_point> next_screen_reading(Shell::State const& state) {
  if (state.watch.windows.empty() || !state.aux) return std::nullopt;
  return state.watch.next_read;
}

void read_watched_screen(Shell::State& state) {
  ScreenWatch& watch = state.watch;
  Clock::time_point const now = Clock::now();
  if (watch.windows.empty() || !state.aux || now < watch.next_read) return;
  watch.next_read = now + next_gap(watch);
  x11::Connection& c = *state.aux;
  if (!screen_readable(c, state.readback)) return;
  for (ScreenWatch::Watched& w : watch.windows) {
    if (w.surface == nullptr || w.areas.empty()) continue;
    SDL_Window* sdl = SDL_GetWindowFromID(w.id);
    uint32_t const flags = sdl != nullptr ? SDL_GetWindowFlags(sdl) : static_cast<uint32_t>(SDL_WINDOW_HIDDEN);
    if ((flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) {
      record(watch, w, Seen::OffScreen);
      continue;
    }
    if (w.hidden_under_another) {
      record(watch, w, Seen::WindowOver);
      continue;
    }
    // The window's place is asked after the reading, never before it: a request of ours ahead of
    // the reading would tell a program watching our requests that one comes.
    if (!w.origin) w.origin = origin_of(c, w.native);
    if (!w.origin) continue;
    Seen const seen = read_window(state, w, *w.origin, now);
    auto const origin = origin_of(c, w.native);
    (void)c.sync_failed();
    if (origin != w.origin) {
      // The window moved under the reading: what it saw is no one's; the next one is due at once.
      w.origin = origin;
      watch.next_read = now;
      continue;
    }
    record(watch, w, seen);
  }
}

void use_clock(Shell& shell, platform::Clock clock) { shell.state().watch.clock = clock; }

ScreenHistory screen_history(Shell& shell, Window const& window) {
  Shell::State& state = shell.state();
  if (state.aux && !screen_readable(*state.aux, state.readback))
    return ScreenHistory{Seen::AsDrawn, UINT32_MAX, Seen::AsDrawn, 0, false};
  ScreenWatch::Watched const* w = watched_of(state.watch, window.id());
  if (w == nullptr) return ScreenHistory{Seen::OffScreen, 0, Seen::OffScreen, 0, false};
  ScreenHistory history{w->now, 0, w->last_other, w->readings, true};
  if (w->now == Seen::AsDrawn) {
    int64_t const shown = platform::unix_ms(state.watch.clock) - w->shown_since_ms;
    history.shown_ms = static_cast<uint32_t>(std::clamp<int64_t>(shown, 0, UINT32_MAX));
  }
  return history;
}

Seen screen_seen(Shell& shell, Window const& window, Surface& surface, PixelRect area) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0 || !surface.sized()) return Seen::Unreadable;
  x11::Connection& c = *state.aux;
  ScreenReadback& readback = state.readback;
  if (!screen_readable(c, readback)) {
    if (!readback.told) {
      readback.told = true;
      std::fprintf(stderr,
                   "kelvane: this display does not let Kelvane read the screen back (as rootless XWayland), so it "
                   "cannot see a program drawing over its window; its other checks still guard the buttons that "
                   "approve, pair and copy.\n");
    }
    return Seen::AsDrawn;
  }
  auto const ours = static_cast<::Window>(window.native_id());
  Seen seen = Seen::AsDrawn;
  Size const size = surface.size();
  auto const origin = origin_of(c, ours);
  std::optional<PixelRect> const in_frame = clipped_to(area, size.width, size.height);
  if (!origin) {
    seen = Seen::Unreadable;
  } else if (shaped_by_another(shell, window, area)) {
    seen = Seen::DrawnOver;
  } else if (in_frame && !on_screen(c, *in_frame, origin->first, origin->second)) {
    seen = Seen::OffScreen;
  } else if (in_frame) {
    for (;;) {
      Comparison const comparison = compare_with_screen(c, readback, surface, *in_frame, origin->first, origin->second, {}, 0);
      bool const settled = Clock::now() - surface.presented_at() >= SETTLE;
      if (comparison == Comparison::Same || comparison == Comparison::Failed || settled) {
        seen = judged(c, ours, *in_frame, comparison);
        break;
      }
      std::this_thread::sleep_for(READ_AGAIN_AFTER);
    }
  }
  if (ScreenWatch::Watched* w = watched_of(state.watch, window.id())) record(state.watch, *w, seen);
  return seen;
}

}  // namespace kelvane::platform::shell
