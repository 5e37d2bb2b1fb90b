// The X11 connections of our own code (the desktop shell's threads and queries, and the screen
// routines), with the X errors of each caught and counted instead of ending the process, the
// property reads and writes and the read of the window tree they share, and the holder of an xcb
// reply.
#pragma once
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvane::platform::x11 {

// Xlib reports protocol errors through one handler for the whole process, whose default ends
// the process. A window of another program may go away between two requests about it, so
// every connection opened here has its errors counted. There is one trap for the whole
// process, keyed by connection: an error on any other connection (SDL2's, say) goes on to the
// handler that was in place before the trap was first installed, and only to that one. A
// handler that remembered ours and passes back to it can therefore never make a loop.
//
// Xlib ends the process too when a connection breaks (the X server went, or another client
// closed the connection with KillClient, given one of its resource ids), by calling exit() on
// whichever thread found the break: the static destructors then run under the process's other
// threads. A connection opened to carry on stays open, broken: its requests fail, and its owner
// makes a new one. Any other break, on our connections or another library's (SDL2's), ends the
// process through the program's WhenServerLost where the program set one.
enum class WhenLost : uint8_t { EndProcess, CarryOn };

// How a program ends when a connection breaks that does not carry on: end_now, called on the
// thread that found the break, ends the process at once without running static destructors
// under the other threads (with _exit), and never returns. Once it is set, the connections that
// do not carry on are watched for the server closing them as well (close_watch.cpp), so that one
// no loop of the program reads ends it as soon as it closes, not at its next request.
struct WhenServerLost {
  void (*end_now)();
};
void set_when_server_lost(WhenServerLost when);

// Connections opened past Connection (another library's, or XCB's), each by its descriptor: taken
// into the watch of closed connections, and out of it before their owner closes them. A
// connection the server closed before it was taken out ends the program as the watch would have.
void watch_for_close(int descriptor);
void stop_watching_for_close(int descriptor);

// The descriptors of the process's sockets connected where the display's own is (the same X
// server, the same way): a library's connections that it does not hand out (SDL2's) are found
// among them, as those that are there after it started and were not before. The caller makes sure
// no other thread connects to the server meanwhile; other threads' descriptors are only asked for
// their peer's address.
std::vector<int> sockets_to_server_of(Display* display);

class Connection {
 public:
  // None when DISPLAY names no display that answers.
  static std::unique_ptr<Connection> open(WhenLost when_lost = WhenLost::EndProcess);
  ~Connection();
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  Atom atom(char const* name) const { return XInternAtom(display_, name, False); }

  // Whether the connection has broken: every request on it fails from then on.
  bool broken() const;

  // Waits until the server has handled every request sent so far; true when any request since
  // the previous call failed.
  bool sync_failed();

  // True when an error arrived since the previous call, without a round trip.
  bool take_errors();

  // As sync_failed, for a caller that must tell one error from another: the codes of the errors
  // that arrived since the previous call of any of the three (none set when no request failed).
  std::bitset<256> sync_error_codes();

 private:
  Connection(Display* display, bool carry_on);
  Display* display_;
};

// The TrueColor visual of the screen's default depth, which every window of ours is made with. A
// DirectColor visual (the first that SDL2 would pick, and the default of some servers) shows its
// pixels through a colormap that any client may write (StoreColors, InstallColormap): a program
// could change what the owner sees while every reading of our pixels stays the same. None where
// the server offers no TrueColor visual at that depth.
std::optional<XVisualInfo> true_color_visual(Display* display);

// A window's place in the tree: the root, the window that holds it, and the windows it holds,
// in stacking order, bottom first.
struct Tree {
  ::Window root = None;
  ::Window parent = None;
  std::vector<::Window> children;
};

// The tree around `window`, however many windows it holds; none where the window is gone (its
// error is the connection's, as for any request) or the connection broke. Every question of ours
// about the window tree is asked here, through the process's own XQueryTree (x11.cpp), which every
// other caller in the process (SDL2) uses too: Xlib's reads only as many windows as a 16-bit count
// says and ends the process past 65,535.
std::optional<Tree> query_tree(Display* display, ::Window window);

// The window that holds `window`: None where the root does (or `window` is the root); nothing
// where the server could not say (the window is gone).
std::optional<::Window> parent_of(Display* display, ::Window window);

// A property's bytes as the server gives them (for format 32, one C long per item); none when
// the window lacks it, has it with another type, or is gone. AnyPropertyType takes any type and
// reports it in `type`. At most max_bytes are read.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;
};
std::optional<Property> read_property(Connection& c, ::Window window, Atom name, Atom type,
                                      std::size_t max_bytes = 1u << 20);

// The 32-bit items of a property of the given type (each widened to a long by Xlib).
std::optional<std::vector<long>> read_longs(Connection& c, ::Window window, Atom name, Atom type);

// The first 32-bit item of a property of the given type.
std::optional<unsigned long> read_cardinal(Connection& c, ::Window window, Atom name, Atom type);

void set_atoms(Display* display, ::Window window, Atom name, std::span<Atom const> atoms);
void set_longs(Display* display, ::Window window, Atom name, Atom type, std::span<long const> values);
void set_utf8(Display* display, ::Window window, Atom name, std::string_view text);

// Sends a 32-bit client message to `to`, about `about`, with the event mask the protocol names.
void send_client_message(Display* display, ::Window to, ::Window about, Atom type, std::span<long const> data,
                         long event_mask);

// An xcb reply or error, which xcb hands over for the caller to free with free(), held until the
// holder goes.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace kelvane::platform::x11
