// Our window's opacity while a card is watched. The window asks the compositing manager to show it
// opaque (_NET_WM_WINDOW_OPACITY at its highest): a desktop that makes the windows not in use
// see-through lets a window's own opacity win over its rule (picom's inactive-opacity does, unless
// told to override it). Any client may write any window's properties, so another program may set a
// lower opacity and have what lies under the window show through the card.
//
// The watch thread makes every write of ours on its own connection, after it has selected the
// reports of the window's property changes there: the server reports every write, the same value
// written again too, so counting our own writes tells each report of another program's. Such a
// write starts the parts' runs over, whatever it wrote (the same value thousands of times, a value
// a hair below the highest, a deletion), and a value not ours is set back at once. What the owner
// is told is true of what the write did: a card made see-through only where a compositing manager
// runs and the value lets what lies under the window show; a window another program changed
// otherwise (with no compositing manager nothing is shown through a window whatever its opacity).
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "../shell_state.hpp"
#include "watch_runs.hpp"

namespace kelvane::platform::shell {

namespace {

constexpr uint32_t OPAQUE = 0xFFFFFFFFu;
// A compositing manager blends in 8 bits at best: a value whose top byte is below the highest lets
// at least one step of what lies under the window show.
constexpr uint32_t SHOWS_THROUGH_BELOW = 0xFF000000u;

xcb_atom_t opacity_atom(WatchConnection& c) {
  return static_cast<xcb_atom_t>(c.x->atom("_NET_WM_WINDOW_OPACITY"));
}

// Requests whose errors (a window gone meanwhile) are let go without a round trip.
void write_opaque(WatchConnection& c, WatchConnection::OpacityAsked& asked) {
  xcb_connection_t* const x = XGetXCBConnection(c.x->display());
  uint32_t const whole = OPAQUE;
  xcb_discard_reply(x, xcb_change_property_checked(x, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(asked.window),
                                                   opacity_atom(c), XCB_ATOM_CARDINAL, 32, 1, &whole)
                           .sequence);
  xcb_flush(x);
  ++asked.own_pending;
}

void delete_opacity(WatchConnection& c, WatchConnection::OpacityAsked& asked) {
  xcb_connection_t* const x = XGetXCBConnection(c.x->display());
  xcb_discard_reply(
      x, xcb_delete_property_checked(x, static_cast<xcb_window_t>(asked.window), opacity_atom(c)).sequence);
  xcb_flush(x);
  // Reported only where the property was there: where another program had deleted it, the count
  // stays one too high, and one later write of our own value by a program goes untold (any other
  // is still seen by its value).
  ++asked.own_pending;
}

// The window's opacity now (none where it has none), and whether a compositing manager runs: one
// round trip.
struct OpacityNow {
  std::optional<uint32_t> value;
  bool composited = false;
};

OpacityNow opacity_now(WatchConnection& c, unsigned long window) {
  Display* display = c.x->display();
  xcb_connection_t* const x = XGetXCBConnection(display);
  std::string const manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  auto const selection = static_cast<xcb_atom_t>(c.x->atom(manager.c_str()));
  xcb_get_property_cookie_t const property =
      xcb_get_property(x, 0, static_cast<xcb_window_t>(window), opacity_atom(c), XCB_ATOM_CARDINAL, 0, 1);
  xcb_get_selection_owner_cookie_t const owner = xcb_get_selection_owner(x, selection);
  OpacityNow now;
  x11::Reply<xcb_get_property_reply_t> const value(xcb_get_property_reply(x, property, nullptr));
  if (value != nullptr && value->format == 32 && xcb_get_property_value_length(value.get()) >= 4)
    now.value = *static_cast<uint32_t const*>(xcb_get_property_value(value.get()));
  x11::Reply<xcb_get_selection_owner_reply_t> const held(xcb_get_selection_owner_reply(x, owner, nullptr));
  now.composited = held != nullptr && held->owner != XCB_NONE;
  return now;
}

}  // namespace

void opacity_for_watched(WatchConnection& c, std::span<unsigned long const> watched) {
  if (!c.x) return;
  for (WatchConnection::OpacityAsked& asked : c.opacity)
    if (asked.watched && std::ranges::find(watched, asked.window) == watched.end()) {
      asked.watched = false;
      delete_opacity(c, asked);
    }
  for (unsigned long window : watched) {
    auto at = std::ranges::find_if(c.opacity, [&](auto const& a) { return a.window == window; });
    if (at == c.opacity.end()) at = c.opacity.insert(c.opacity.end(), WatchConnection::OpacityAsked{window, false, 0});
    if (at->watched) continue;
    at->watched = true;
    write_opaque(c, *at);
  }
  // A window no longer watched is forgotten once our writes to it have all been reported.
  std::erase_if(c.opacity, [](auto const& a) { return !a.watched && a.own_pending == 0; });
}

void opacity_written(WatchConnection& c, ScreenWatch::Shared& shared, unsigned long window, uint32_t writes) {
  if (!c.x) return;
  auto const asked = std::ranges::find_if(c.opacity, [&](auto const& a) { return a.window == window; });
  if (asked == c.opacity.end()) return;
  uint32_t const own = std::min(writes, asked->own_pending);
  asked->own_pending -= own;
  if (!asked->watched) return;
  OpacityNow const now = opacity_now(c, window);
  bool const ours = now.value == OPAQUE;
  if (own == writes && ours) return;
  if (!ours) write_opaque(c, *asked);
  Seen const told = now.composited && now.value && *now.value < SHOWS_THROUGH_BELOW ? Seen::SeeThrough
                                                                                      : Seen::OpacityChanged;
  std::lock_guard lock(shared.mutex);
  for (ScreenWatch::Watched& w : shared.windows) {
    if (w.native != window) continue;
    watch::Look look;
    look.parts.assign(w.parts.size(), told);
    watch::take_look(shared, w, look);
    shared.next_look = ScreenWatch::Clock::now();
  }
}

void let_opacity_go(WatchConnection& c) {
  if (!c.x) return;
  for (WatchConnection::OpacityAsked& asked : c.opacity)
    if (asked.watched) delete_opacity(c, asked);
  c.opacity.clear();
}

}  // namespace kelvane::platform::shell
