// The X server's own time as the shell reads it: the milliseconds between two of its times, and the
// SYNC extension's counter of it (server_time.cpp). Internal to the desktop shell.
#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace kelvane::platform::shell {

// The SYNC extension's counter of the server's time (server_time.cpp): found once per connection,
// none where the server has no SYNC; and its value asked in the same round as other requests.
std::optional<uint32_t> servertime_counter(xcb_connection_t* connection);
uint32_t ask_server_time(xcb_connection_t* connection, uint32_t counter);  // the request's sequence
std::optional<Time> server_time_answer(xcb_connection_t* connection, uint32_t sequence);

// How many milliseconds `later` comes after `earlier` (negative when before). The server's
// clock is 32 bits of milliseconds and wraps every 49.7 days.
inline int32_t ms_between(Time earlier, Time later) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

}  // namespace kelvane::platform::shell
