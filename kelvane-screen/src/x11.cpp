#include "x11.hpp"

#include <cstring>
#include <mutex>

#include <X11/Xatom.h>

namespace kelvane::screen::x11 {

namespace {

// The error handler is one for the whole process. Ours claims the errors of the connections
// this thread has open in screen routines (an error is reported on the thread that waits for
// the reply) and hands every other error to the handler that was there before, so the
// desktop's own X11 code keeps its handling. A handler installed later must pass on the errors
// it does not know in the same way, or an error of a screen routine would reach it.
thread_local Connection* innermost_on_thread = nullptr;
XErrorHandler previous_handler = nullptr;
std::once_flag install_once;

}  // namespace

int trap_error(Display* display, XErrorEvent* error) {
  for (Connection* c = innermost_on_thread; c != nullptr; c = c->outer_on_thread_) {
    if (c->display_ == display) {
      ++c->errors_;
      return 0;
    }
  }
  return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

std::unique_ptr<Connection> Connection::open() {
  std::call_once(install_once, [] { previous_handler = XSetErrorHandler(trap_error); });
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display), outer_on_thread_(innermost_on_thread) {
  innermost_on_thread = this;
}

Connection::~Connection() {
  // Closing flushes what is queued, and its errors still belong to this connection.
  XCloseDisplay(display_);
  innermost_on_thread = outer_on_thread_;
}

bool Connection::sync_failed() {
  XSync(display_, False);
  bool const failed = errors_ > 0;
  errors_ = 0;
  return failed;
}

std::optional<Property> read_property(Connection& c, Window window, Atom name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  // 64 KiB of 32-bit units is far more than any title, pid or window id needs.
  int const status = XGetWindowProperty(c.display(), window, name, 0, 16384, False, type, &actual_type, &format,
                                        &items, &bytes_after, &data);
  bool const failed = c.sync_failed();
  if (status != Success || failed || actual_type == None || (type != AnyPropertyType && actual_type != type)) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  Property property{actual_type, format, items, {}};
  std::size_t const unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  if (data != nullptr) {
    property.bytes.assign(reinterpret_cast<char const*>(data), items * unit);
    XFree(data);
  }
  return property;
}

std::optional<unsigned long> read_cardinal(Connection& c, Window window, Atom name, Atom type) {
  auto property = read_property(c, window, name, type);
  if (!property || property->format != 32 || property->items < 1) return std::nullopt;
  unsigned long value = 0;
  std::memcpy(&value, property->bytes.data(), sizeof value);
  return value;
}

std::optional<Window> active_window(Connection& c) {
  auto const window = read_cardinal(c, c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!window || *window == None) return std::nullopt;
  return static_cast<Window>(*window);
}

}  // namespace kelvane::screen::x11
