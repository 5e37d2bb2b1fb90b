#include "kelvane/platform/x11.hpp"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#include "close_watch.hpp"

namespace kelvane::platform::x11 {

namespace {

struct Trapped {
  Display* display;
  std::bitset<256> codes;  // of the errors since the connection was last asked
  bool carry_on = false;   // the process goes on when the connection breaks
};

// A thread nobody joins (the screen watch's) may still use its connection while a process that
// returns from main runs its static destructors: what it reaches here is never destroyed.
static_assert(std::is_trivially_destructible_v<std::mutex>);
std::mutex trap_mutex;
std::vector<Trapped>& trapped_connections() {
  static auto* const kept = new std::vector<Trapped>;  // guarded by trap_mutex
  return *kept;
}
XErrorHandler handler_before_first_install = nullptr;  // guarded by trap_mutex
bool installed_once = false;                           // guarded by trap_mutex
XIOErrorHandler io_handler_before_first_install = nullptr;  // guarded by trap_mutex
std::atomic<void (*)()> end_now_when_lost{nullptr};

int trap_error(Display* display, XErrorEvent* error) {
  XErrorHandler next = nullptr;
  {
    std::lock_guard lock(trap_mutex);
    for (auto& entry : trapped_connections())
      if (entry.display == display) {
        entry.codes.set(error->error_code);
        return 0;
      }
    // SDL2 wakes its event wait by sending an event to the window it waits on, over a connection
    // of its own; when another thread's post crosses that window's closing, the server answers
    // BadWindow, and Xlib's default handler would end the program for a lost wake-up (the next
    // tick wakes the loop anyway).
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    next = handler_before_first_install;
  }
  return next != nullptr ? next(display, error) : 0;
}

// A broken connection: one opened to carry on goes to its own exit handler, which returns. Any
// other ends the process: through the program's end_now where the program set one, here on the
// thread that found the break, else through the handler that was in place before, as it always
// did. Xlib cannot be gone on with safely in the middle of whatever the connection's owner was
// doing (a request of many bytes goes round for ever in a buffer nothing empties, and the
// display stays held for the thread that found the break), so no return is tried there.
int trap_io_error(Display* display) {
  XIOErrorHandler next = nullptr;
  {
    std::lock_guard lock(trap_mutex);
    for (auto const& entry : trapped_connections())
      if (entry.display == display && entry.carry_on) return 0;
    next = io_handler_before_first_install;
  }
  if (auto* const end_now = end_now_when_lost.load()) end_now();
  return next != nullptr ? next(display) : 0;
}

// After a break Xlib sends nothing, but it does not empty its request buffer either, and where
// the connection was last used through XCB it leaves no room in it at all: a request then finds
// no space and Xlib writes it through a null pointer. So the buffer is given room of the size
// every connection's buffer has at least, and emptied after every call on the display (Xlib
// calls the "after" function at the end of each), so that the requests a connection that carries
// on makes before its owner sees the break fall into it and go nowhere.
int discard_requests(Display* display) {
  display->bufptr = display->buffer;
  display->last_req = display->buffer;
  return 0;
}

// Xlib lets go of the display's lock before it calls the handlers of a broken connection and
// does not take it again when the exit handler returns, yet the request that found the break lets
// go of it once more on its way out: an unlock of a mutex nobody holds, which leaves the lock's
// state undefined for every later call on the display. The lock is taken again here, so the
// request's own release is the one that matches. Before that, Xlib took the display for the
// thread that found the break as XLockDisplay does, for an exit() that would never come back,
// and keeps it: every other thread's next call on the display would wait for ever. It is let go.
void go_on_after_loss(Display* display, void* /*data*/) {
  XUnlockDisplay(display);
  LockDisplay(display);
  display->bufmax = display->buffer + BUFSIZE;
  discard_requests(display);
  // Both: Xlib puts the saved one back after its own private work at the end of a call.
  display->synchandler = discard_requests;
  display->savedsynchandler = discard_requests;
}

// Another library may have put its own handler in place since (SDL2 puts back the one it found
// when it shuts down), so ours is put back at every new connection. What it passes on to stays
// the handler found the very first time: one installed later may itself pass on to ours, and
// taking it as the next would make a loop.
void install_trap() {
  std::lock_guard lock(trap_mutex);
  XErrorHandler const replaced = XSetErrorHandler(trap_error);
  XIOErrorHandler const io_replaced = XSetIOErrorHandler(trap_io_error);
  if (!installed_once) {
    installed_once = true;
    handler_before_first_install = replaced;
    io_handler_before_first_install = io_replaced;
  }
}

// The codes of the errors counted on the display since it was last asked, which are cleared.
std::bitset<256> take_error_codes(Display* display) {
  std::lock_guard lock(trap_mutex);
  for (auto& entry : trapped_connections())
    if (entry.display == display) {
      std::bitset<256> const codes = entry.codes;
      entry.codes.reset();
      return codes;
    }
  return {};
}

}  // namespace

std::unique_ptr<Connection> Connection::open(WhenLost when_lost) {
  install_trap();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  if (when_lost == WhenLost::CarryOn)
    XSetIOErrorExitHandler(display, go_on_after_loss, nullptr);
  else
    watch_for_close(ConnectionNumber(display));
  return std::unique_ptr<Connection>(new Connection(display, when_lost == WhenLost::CarryOn));
}

Connection::Connection(Display* display, bool carry_on) : display_(display) {
  std::lock_guard lock(trap_mutex);
  trapped_connections().push_back({display, {}, carry_on});
}

Connection::~Connection() {
  // Out of the watch before its descriptor closes (none is kept for one that carries on).
  stop_watching_for_close(ConnectionNumber(display_));
  // Closing flushes what is queued, and its errors still belong to this connection.
  XCloseDisplay(display_);
  // Only the oldest entry of this address: a connection opened on another thread since the close
  // may have been given the same address, and its entry stays.
  std::lock_guard lock(trap_mutex);
  std::vector<Trapped>& trapped = trapped_connections();
  auto const entry = std::ranges::find(trapped, display_, &Trapped::display);
  if (entry != trapped.end()) trapped.erase(entry);
}

void set_when_server_lost(WhenServerLost when) {
  install_trap();
  end_now_when_lost.store(when.end_now);
  if (when.end_now != nullptr) start_close_watch(when.end_now);
}

bool Connection::broken() const { return (display_->flags & XlibDisplayIOError) != 0; }

bool Connection::take_errors() { return take_error_codes(display_).any(); }

std::bitset<256> Connection::sync_error_codes() {
  XSync(display_, False);
  return take_error_codes(display_);
}

bool Connection::sync_failed() { return sync_error_codes().any(); }

std::optional<XVisualInfo> true_color_visual(Display* display) {
  int const screen = DefaultScreen(display);
  XVisualInfo found{};
  if (XMatchVisualInfo(display, screen, DefaultDepth(display, screen), TrueColor, &found) == 0) return std::nullopt;
  return found;
}

std::optional<Tree> query_tree(Display* display, ::Window window) {
  Tree tree;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &tree.root, &tree.parent, &children, &count) == 0) return std::nullopt;
  if (children != nullptr) {
    tree.children.assign(children, children + count);
    XFree(children);
  }
  return tree;
}

std::optional<::Window> parent_of(Display* display, ::Window window) {
  std::optional<Tree> const tree = query_tree(display, window);
  if (!tree) return std::nullopt;
  return tree->parent == tree->root ? None : tree->parent;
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

std::optional<unsigned long> read_cardinal(Connection& c, ::Window window, Atom name, Atom type) {
  auto property = read_property(c, window, name, type);
  if (!property || property->format != 32 || property->items < 1) return std::nullopt;
  unsigned long value = 0;
  std::memcpy(&value, property->bytes.data(), sizeof value);
  return value;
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

}  // namespace kelvane::platform::x11

// The window tree, for every caller in the process. The server's answer counts the windows a
// window holds in 16 bits, and any client may make more than 65,535 inside any window (ours among
// them): past that the count wraps, and Xlib's own XQueryTree reads only as many windows as it
// says, leaves the rest of the answer unread, and ends the process at the next reply on the
// connection. SDL2 asks for the tree of its window at every move and resize of it, so the program
// defines the function itself: SDL2 links Xlib directly, and the dynamic linker binds its calls,
// like ours, to the program's definition before Xlib's. It is the same request in every other
// way, made through Xlib's own request and reply path: under the display's lock, its error to
// the connection's handler. The answer's length, in 32 bits, holds one unit for each window, and
// the list is read by it; a count that does not agree with it but for the wrap is no answer.
extern "C" Status XQueryTree(Display* dpy, ::Window window, ::Window* root, ::Window* parent, ::Window** children,
                             unsigned int* count) {
  xQueryTreeReply reply{};
  xResourceReq* request = nullptr;
  LockDisplay(dpy);
  GetResReq(QueryTree, window, request);
  if (request == nullptr || _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse) == 0) {
    UnlockDisplay(dpy);
    SyncHandle();
    return 0;
  }
  unsigned long const held = reply.length;
  ::Window* list = nullptr;
  if (held != 0) list = static_cast<::Window*>(std::malloc(held * sizeof(::Window)));
  if (static_cast<uint16_t>(held) != reply.nChildren || (held != 0 && list == nullptr)) {
    std::free(list);
    _XEatDataWords(dpy, held);
    UnlockDisplay(dpy);
    SyncHandle();
    return 0;
  }
  if (held != 0) _XRead32(dpy, reinterpret_cast<long*>(list), static_cast<long>(held * 4));
  *root = reply.root;
  *parent = reply.parent;
  *children = list;
  *count = static_cast<unsigned int>(held);
  UnlockDisplay(dpy);
  SyncHandle();
  return 1;
}
