// The X11 connection every screen routine opens for the length of one call, with the X errors
// of that connection caught and counted instead of ending the process, and the property reads
// the routines share. Internal to the screen library.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <X11/Xlib.h>

namespace kelvane::screen::x11 {

class Connection {
 public:
  // None when DISPLAY names no display that answers.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(char const* name) const { return XInternAtom(display_, name, False); }

  // Waits until the server has handled every request sent so far; true when any request since
  // the previous call failed.
  bool sync_failed();

 private:
  explicit Connection(Display* display);
  friend int trap_error(Display* display, XErrorEvent* error);

  Display* display_;
  int errors_ = 0;
  Connection* outer_on_thread_ = nullptr;
};

// The window the window manager has made active (the root's _NET_ACTIVE_WINDOW); none when
// the property is missing or holds no window.
std::optional<Window> active_window(Connection& c);

// A property's bytes as the server gives them (for format 32, one C long per item); none when
// the window lacks it, has it with another type, or is gone. AnyPropertyType takes any type and
// reports it in `type`.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;
};
std::optional<Property> read_property(Connection& c, Window window, Atom name, Atom type);

// Asks the window manager to activate the window, waits FRONT_SETTLE_TIME and tells whether it
// is then the active window.
bool bring_to_front(Connection& c, Window window);

// The first 32-bit item of a property of the given type.
std::optional<unsigned long> read_cardinal(Connection& c, Window window, Atom name, Atom type);

}  // namespace kelvane::screen::x11
