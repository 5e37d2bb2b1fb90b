// The XInput 2 requests the screen watch makes on its own connection, sent through XCB. libXi asks
// a display's version of the extension at its first request, and when the connection broke before
// the answer came it reads through the answer it never got and ends the process; any client may
// close the watch's connection at any moment (KillClient, given one of its resource ids). XCB
// answers a broken connection with no reply, which each function here says as a failure. Internal
// to the desktop shell (input_requests.cpp).
#pragma once
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvane::platform::shell::xi {

// The extension's major opcode (its events' mark) once the server has taken our version 2.0;
// none when the server has no XInput 2 or did not answer.
std::optional<uint8_t> query_version(xcb_connection_t* connection);

// Whether the server reports to this connection every change of the devices' hierarchy on
// `window` (the root): a master pointer added or removed.
void select_hierarchy(xcb_connection_t* connection, uint32_t window, bool reported);

// Has Xlib keep the extension's events on the display (it drops those of an extension no library
// taught it), as a GenericEvent whose cookie says the extension and the event's type; the event's
// fields are not read.
void keep_events(Display* display, uint8_t opcode);

// The device ids of the master pointers; none when the server did not answer.
std::optional<std::vector<uint16_t>> master_pointers(xcb_connection_t* connection);

// The master pointer the server takes as this connection's own, where one was set.
std::optional<uint16_t> client_pointer(xcb_connection_t* connection);
void set_client_pointer(xcb_connection_t* connection, uint16_t device);

// Where a master pointer stands on the screen of `root`; none when it stands on another screen
// or the server did not answer.
struct PointerPlace {
  double x = 0;
  double y = 0;
};
std::optional<PointerPlace> pointer_place(xcb_connection_t* connection, uint32_t root, uint16_t device);

// The cursor a master pointer shows over `window`. An error (the window gone) goes to the
// connection's error handler.
void change_cursor(xcb_connection_t* connection, uint32_t window, uint32_t cursor, uint16_t device);

}  // namespace kelvane::platform::shell::xi
