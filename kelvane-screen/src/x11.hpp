// The screen routines' X11: each routine opens one of the platform's connections for the length
// of one call, but for the window in front, asked every second, whose connection is kept. What only the screen asks of X11 lives here. Internal to the screen library.
#pragma once
#include <cstddef>
#include <optional>

#include "kelvane/platform/x11.hpp"

namespace kelvane::screen::x11 {

using platform::x11::Connection;
using platform::x11::Property;
using platform::x11::read_cardinal;

// 64 KiB of 32-bit units is far more than any title, pid or window id needs.
inline constexpr std::size_t MAX_PROPERTY_BYTES = std::size_t{16384} * 4;

inline std::optional<Property> read_property(Connection& c, Window window, Atom name, Atom type) {
  return platform::x11::read_property(c, window, name, type, MAX_PROPERTY_BYTES);
}

// The window the window manager has made active (the root's _NET_ACTIVE_WINDOW); none when
// the property is missing or holds no window.
std::optional<Window> active_window(Connection& c);

// Asks the window manager to activate the window, waits FRONT_SETTLE_TIME and tells whether it
// is then the active window.
bool bring_to_front(Connection& c, Window window);

}  // namespace kelvane::screen::x11
