// The server's reports of every change of the screen, while a card is watched. The X server draws
// every window that is not redirected, the compositing manager's overlay window and whatever a
// compositing manager paints into the one picture of the screen, and the DAMAGE extension reports
// each drawing there, as it happens, stamped with the server's time: a damage object over the
// root, at the level that reports every rectangle drawn (a level that reports only what is new to
// the object's region would let a program fill the region first, with DamageAdd, and then draw
// unreported).
//
// A look through the reports is one round trip on the watch's connection: once its answer has
// come, every change the server made before it has come too. A press is answered only after such
// a look, so a change made before the press is never missed. Any client may destroy any resource
// it can name, ours included: the round trip also asks about our object, and a look that finds it
// gone is no look (the object is made anew).
//
// No report over the root says that a client drew into our own window, nor what a window made
// inside ours shows: each watched window has a damage object of its own over its pixels, and the
// structure of its children is selected, so a window that comes, goes or changes inside it is
// heard of too (where each such window lies is kept in inside_windows.cpp). The server's news that
// our window lost pixels (Expose) comes on this connection as well.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "../shell_state.hpp"
#include "inside_windows.hpp"

namespace kelvane::platform::shell {

namespace {

// Learns once whether the server reports changes; false when it does not.
bool learn_reports(WatchConnection& c) {
  if (c.damage_event_base >= 0) return true;
  Display* display = c.x->display();
  int error_base = 0;
  int major = 1;
  int minor = 1;
  // Xlib learns here how to read the extension's events.
  if (XDamageQueryExtension(display, &c.damage_event_base, &error_base) == 0 ||
      XDamageQueryVersion(display, &major, &minor) == 0) {
    c.damage_event_base = -1;
    return false;
  }
  if (!c.servertime) c.servertime = servertime_counter(XGetXCBConnection(display));
  return c.servertime->has_value();
}

bool make_damage(WatchConnection& c) {
  xcb_connection_t* const x = XGetXCBConnection(c.x->display());
  uint32_t const id = xcb_generate_id(x);
  x11::Reply<xcb_generic_error_t> const error(xcb_request_check(
      x, xcb_damage_create_checked(x, id, static_cast<xcb_drawable_t>(c.x->root()),
                                   XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
  if (error != nullptr) return false;
  c.damage = id;
  ++c.damage_made;
  return true;
}

void drop_damage(WatchConnection& c) {
  if (c.damage == 0) return;
  xcb_connection_t* const x = XGetXCBConnection(c.x->display());
  // Another client may have destroyed it already.
  xcb_discard_reply(x, xcb_damage_destroy_checked(x, static_cast<uint32_t>(c.damage)).sequence);
  xcb_flush(x);
  c.damage = 0;
}

}  // namespace

bool start_damage_reports(WatchConnection& c) {
  if (c.damage != 0) return true;
  if (c.damage_missing || !c.x) return false;
  if (!learn_reports(c) || !make_damage(c)) {
    c.damage_missing = true;
    return false;
  }
  return true;
}

void stop_damage_reports(WatchConnection& c) {
  if (!c.x) return;
  report_windows(c, {});
  drop_damage(c);
}

bool damage_reported(WatchConnection const& c) { return c.damage != 0; }

uint64_t reports_in_use(WatchConnection const& c) { return c.damage != 0 ? c.damage_made : 0; }

void report_windows(WatchConnection& c, std::span<unsigned long const> windows) {
  if (!c.x || c.damage == 0) return;
  Display* display = c.x->display();
  xcb_connection_t* const x = XGetXCBConnection(display);
  std::erase_if(c.window_damage, [&](auto const& made) {
    if (std::ranges::find(windows, made.first) != windows.end()) return false;
    xcb_discard_reply(x, xcb_damage_destroy_checked(x, static_cast<uint32_t>(made.second)).sequence);
    return true;
  });
  for (unsigned long window : windows) {
    if (std::ranges::any_of(c.window_damage, [&](auto const& made) { return made.first == window; })) continue;
    uint32_t const id = xcb_generate_id(x);
    x11::Reply<xcb_generic_error_t> const error(xcb_request_check(
        x, xcb_damage_create_checked(x, id, static_cast<xcb_drawable_t>(window), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
    if (error == nullptr) {
      c.window_damage.emplace_back(window, id);
      c.window_damage_made.push_back(window);
    }
  }
  xcb_flush(x);
}

void take_reported_changes(WatchConnection& c, ChangeSeen const& changed) {
  if (!c.x) return;
  Display* display = c.x->display();
  Atom const opacity = c.x->atom("_NET_WM_WINDOW_OPACITY");
  // Everything the connection has brought up to now is taken as one batch: the reports of the
  // screen's changes as they come, the rest after them, once per window however many came. A
  // program that floods our windows with other events (a property written thousands of times)
  // then holds back neither the reports queued behind them nor the readings they call for.
  std::vector<InsideNews> inside;
  std::vector<std::pair<unsigned long, uint32_t>> opacity_writes;
  (void)XEventsQueued(display, QueuedAfterReading);
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (take_pointer_event(c, event)) continue;
    auto const note_inside = [&](unsigned long window) {
      auto at = std::ranges::find_if(inside, [&](InsideNews const& n) { return n.window == window; });
      if (at == inside.end()) at = inside.insert(inside.end(), InsideNews{window, {}, false});
      take_inside_event(c.inside, event, *at);
    };
    switch (event.type) {
      case Expose:
        if (std::ranges::find(c.exposed, event.xexpose.window) == c.exposed.end()) c.exposed.push_back(event.xexpose.window);
        continue;
      // A window inside a watched one (what is selected on ours is its children's structure).
      case CreateNotify: note_inside(event.xany.window); continue;
      case PropertyNotify: {
        if (event.xproperty.atom != opacity) continue;
        auto const at = std::ranges::find_if(opacity_writes, [&](auto const& w) { return w.first == event.xproperty.window; });
        if (at == opacity_writes.end())
          opacity_writes.emplace_back(event.xproperty.window, 1);
        else
          ++at->second;
        continue;
      }
      case MapNotify:
      case UnmapNotify:
      case ConfigureNotify:
      case DestroyNotify:
      case ReparentNotify:
      case GravityNotify:
      case CirculateNotify: note_inside(event.xany.window); continue;
      default: break;
    }
    if (c.damage_event_base < 0 || event.type != c.damage_event_base + XDamageNotify) continue;
    auto const& news = reinterpret_cast<XDamageNotifyEvent const&>(event);
    int64_t const x0 = news.area.x;
    int64_t const y0 = news.area.y;
    if (c.damage != 0 && news.damage == c.damage) {
      changed.drawn(news.timestamp, 0, x0, y0, x0 + news.area.width, y0 + news.area.height);
      continue;
    }
    for (auto const& [window, damage] : c.window_damage) {
      if (news.damage != damage) continue;
      changed.drawn(news.timestamp, window, x0, y0, x0 + news.area.width, y0 + news.area.height);
      // A drawing's rectangles come one after another, all but the last marked as more to come.
      if (news.more == False && changed.drawing_ended) changed.drawing_ended(window);
    }
  }
  for (InsideNews const& news : inside) {
    if (news.unknown) changed.inside(news.window, std::nullopt);
    for (PixelRect const& box : news.boxes) changed.inside(news.window, box);
  }
  if (changed.opacity)
    for (auto const& [window, writes] : opacity_writes) changed.opacity(window, writes);
}

std::optional<QuietLook> look_through_reports(WatchConnection& c, ChangeSeen const& changed) {
  if (c.damage == 0 || !c.servertime || !*c.servertime) return std::nullopt;
  xcb_connection_t* const x = XGetXCBConnection(c.x->display());
  auto const asked = std::chrono::steady_clock::now();
  // Clearing the object's region answers an error when the object is gone; its region is not
  // what the reports rest on (every rectangle drawn is reported), so clearing it loses nothing.
  xcb_void_cookie_t const ours = xcb_damage_subtract_checked(x, static_cast<uint32_t>(c.damage), XCB_NONE, XCB_NONE);
  std::vector<xcb_void_cookie_t> per_window;
  for (auto const& made : c.window_damage)
    per_window.push_back(xcb_damage_subtract_checked(x, static_cast<uint32_t>(made.second), XCB_NONE, XCB_NONE));
  std::optional<Time> const at = server_time_answer(x, ask_server_time(x, **c.servertime));
  x11::Reply<xcb_generic_error_t> const gone(xcb_request_check(x, ours));
  bool windows_gone = false;
  for (std::size_t i = 0; i < per_window.size(); ++i)
    if (x11::Reply<xcb_generic_error_t> const error(xcb_request_check(x, per_window[i])); error != nullptr) {
      windows_gone = true;
      c.window_damage[i].second = 0;  // made anew at the next round (the window may be gone too)
      c.window_damage_lost.push_back(c.window_damage[i].first);
    }
  std::erase_if(c.window_damage, [](auto const& made) { return made.second == 0; });
  QuietLook const look{at.value_or(0), asked};
  take_reported_changes(c, changed);
  if (!at || gone != nullptr) {
    drop_damage(c);
    if (!make_damage(c)) c.damage_missing = true;
    return std::nullopt;
  }
  if (windows_gone) return std::nullopt;
  return look;
}

}  // namespace kelvane::platform::shell
