#include "x11.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>

namespace kelvane::platform::shell::x11 {

namespace {

struct Trapped {
  Display* display;
  int errors;
};

std::mutex trap_mutex;
std::vector<Trapped> trapped;               // guarded by trap_mutex
XErrorHandler previous_handler = nullptr;   // guarded by trap_mutex

int trap_error(Display* display, XErrorEvent* error) {
  XErrorHandler next = nullptr;
  {
    std::lock_guard lock(trap_mutex);
    for (auto& entry : trapped)
      if (entry.display == display) {
        ++entry.errors;
        return 0;
      }
    next = previous_handler;
  }
  return next != nullptr ? next(display, error) : 0;
}

// Another library may have put its own handler in place since (SDL2 restores the one it found
// when it shuts down), so ours is put back at every new connection, passing on to whatever it
// replaces.
void install_trap() {
  std::lock_guard lock(trap_mutex);
  XErrorHandler replaced = XSetErrorHandler(trap_error);
  if (replaced != trap_error) previous_handler = replaced;
}

}  // namespace

std::unique_ptr<Connection> Connection::open() {
  install_trap();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display) {
  std::lock_guard lock(trap_mutex);
  trapped.push_back({display, 0});
}

Connection::~Connection() {
  // Closing flushes what is queued, and its errors still belong to this connection.
  XCloseDisplay(display_);
  std::lock_guard lock(trap_mutex);
  std::erase_if(trapped, [this](Trapped const& entry) { return entry.display == display_; });
}

bool Connection::take_errors() {
  std::lock_guard lock(trap_mutex);
  for (auto& entry : trapped)
    if (entry.display == display_) {
      bool const any = entry.errors > 0;
      entry.errors = 0;
      return any;
    }
  return false;
}

bool Connection::sync_failed() {
  XSync(display_, False);
  return take_errors();
}

std::optional<Property> read_property(Connection& c, ::Window window, Atom name, Atom type, std::size_t max_bytes) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  long const max_longs = static_cast<long>((max_bytes + 3) / 4);
  int const status = XGetWindowProperty(c.display(), window, name, 0, max_longs, False, type, &actual_type, &format,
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

namespace {

std::vector<long> longs_of(unsigned char const* data, unsigned long items) {
  std::vector<long> out(items);
  if (items > 0) std::memcpy(out.data(), data, items * sizeof(long));
  return out;
}

}  // namespace

std::optional<std::vector<long>> read_longs(Connection& c, ::Window window, Atom name, Atom type) {
  auto property = read_property(c, window, name, type);
  if (!property || property->format != 32) return std::nullopt;
  return longs_of(reinterpret_cast<unsigned char const*>(property->bytes.data()), property->items);
}

std::optional<std::vector<long>> read_own_longs(Display* display, ::Window window, Atom name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  int const status =
      XGetWindowProperty(display, window, name, 0, 1024, False, type, &actual_type, &format, &items, &bytes_after, &data);
  std::optional<std::vector<long>> out;
  if (status == Success && actual_type == type && format == 32) out = longs_of(data, items);
  if (data != nullptr) XFree(data);
  return out;
}

void set_atoms(Display* display, ::Window window, Atom name, std::span<Atom const> atoms) {
  // Xlib takes format-32 data as an array of C longs, which an Atom is.
  static_assert(sizeof(Atom) == sizeof(long));
  XChangeProperty(display, window, name, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char const*>(atoms.data()), static_cast<int>(atoms.size()));
}

void set_longs(Display* display, ::Window window, Atom name, Atom type, std::span<long const> values) {
  XChangeProperty(display, window, name, type, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(values.data()),
                  static_cast<int>(values.size()));
}

void set_utf8(Display* display, ::Window window, Atom name, std::string_view text) {
  XChangeProperty(display, window, name, XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
}

void send_client_message(Display* display, ::Window to, ::Window about, Atom type, std::span<long const> data,
                         long event_mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, to, False, event_mask, &event);
}

}  // namespace kelvane::platform::shell::x11
