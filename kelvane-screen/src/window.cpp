#include "kelvane/screen/window.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "kelvane/core/text.hpp"
#include "kelvane/screen/signals.hpp"
#include "x11.hpp"

namespace kelvane::screen {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// The title buffer of the original holds 512 UTF-16 units with room for the terminator.
constexpr std::size_t TITLE_UNITS = 511;

void append_char(std::string& out, char32_t c) {
  char encoded[4];
  out.append(encoded, text::encode_utf8(c, encoded));
}

// UTF-8 with each byte that does not begin a well-formed character replaced by U+FFFD, and at
// most max_units UTF-16 units long. A character outside the basic plane that would not fit
// whole leaves its first surrogate, which has no partner and so becomes U+FFFD.
std::string repaired_utf8(std::string_view bytes, std::size_t max_units = SIZE_MAX) {
  std::string out;
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < bytes.size() && units < max_units) {
    auto const decoded = text::decode_utf8(bytes, at);
    char32_t c = decoded ? decoded->first : REPLACEMENT;
    std::size_t const width = c > 0xFFFF ? 2 : 1;
    if (units + width > max_units) c = REPLACEMENT;
    append_char(out, c);
    units += width;
    at += decoded ? decoded->second : 1;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) append_char(out, b);
  return out;
}

// _NET_WM_NAME in UTF-8 when the client set it, else WM_NAME in whatever encoding it has.
std::string window_title(x11::Connection& c, Window window) {
  Atom const utf8 = c.atom("UTF8_STRING");
  if (auto name = x11::read_property(c, window, c.atom("_NET_WM_NAME"), utf8); name && !name->bytes.empty())
    return repaired_utf8(name->bytes, TITLE_UNITS);
  auto name = x11::read_property(c, window, XA_WM_NAME, AnyPropertyType);
  if (!name || name->format != 8 || name->bytes.empty()) return {};
  if (name->type == XA_STRING) return repaired_utf8(latin1_to_utf8(name->bytes), TITLE_UNITS);
  if (name->type == utf8) return repaired_utf8(name->bytes, TITLE_UNITS);
  // Compound text needs Xlib's converters.
  XTextProperty property{reinterpret_cast<unsigned char*>(name->bytes.data()), name->type, 8, name->items};
  char** list = nullptr;
  int count = 0;
  std::string title;
  if (Xutf8TextPropertyToTextList(c.display(), &property, &list, &count) >= Success && list != nullptr) {
    if (count > 0 && list[0] != nullptr) title = repaired_utf8(list[0], TITLE_UNITS);
    XFreeStringList(list);
  }
  return title;
}

std::string window_class(x11::Connection& c, Window window) {
  XClassHint hint{};
  std::string name;
  if (XGetClassHint(c.display(), window, &hint) != 0) {
    if (hint.res_class != nullptr) name = repaired_utf8(hint.res_class);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  c.sync_failed();
  return name;
}

}  // namespace

namespace x11 {

std::optional<Window> active_window(Connection& c) {
  auto const window = read_cardinal(c, c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!window || *window == None) return std::nullopt;
  return static_cast<Window>(*window);
}

bool bring_to_front(Connection& c, Window window) {
  // Source 2 says a tool acts for the user, which window managers honour without the
  // focus-stealing checks they apply to ordinary programs.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.display(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  c.sync_failed();
  std::this_thread::sleep_for(FRONT_SETTLE_TIME);
  return active_window(c) == window;
}

}  // namespace x11

namespace {

// Whether the server at the other end of the connection has gone: the socket reads as ended.
bool server_gone(Display* display) {
  pollfd p{ConnectionNumber(display), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte = 0;
  return ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The connection a thread asks which window is in front through, kept for the thread's life: the
// sign-in watcher asks every second, and a new connection each time (the socket, the greeting,
// the atoms asked again) cost more than the questions. It follows DISPLAY; one whose server has
// gone is let go without closing, since closing it would end the process through Xlib's handler
// of a lost connection. None while no display answers.
x11::Connection* front_connection() {
  thread_local std::unique_ptr<x11::Connection> kept;
  char const* const wanted = std::getenv("DISPLAY");
  if (kept && server_gone(kept->display())) {
    static std::mutex gone_mutex;
    static std::vector<x11::Connection*> gone;  // never closed, and not lost either
    std::lock_guard const lock(gone_mutex);
    gone.push_back(kept.release());
  }
  if (kept && (wanted == nullptr || std::strcmp(DisplayString(kept->display()), wanted) != 0)) kept.reset();
  if (!kept && wanted != nullptr) kept = x11::Connection::open();
  return kept.get();
}

}  // namespace

std::optional<WindowInfo> foreground_window() {
  x11::Connection* c = front_connection();
  if (c == nullptr) return std::nullopt;
  auto const window = x11::active_window(*c);
  if (!window) return std::nullopt;
  WindowInfo info;
  info.window = WindowHandle{*window};
  auto const pid = x11::read_cardinal(*c, *window, c->atom("_NET_WM_PID"), XA_CARDINAL);
  if (pid && *pid <= UINT32_MAX) info.process_id = static_cast<uint32_t>(*pid);
  info.title = window_title(*c, *window);
  info.class_name = window_class(*c, *window);
  return info;
}

std::optional<std::string> process_image_path(uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  std::string const link = "/proc/" + std::to_string(process_id) + "/exe";
  char buffer[PATH_MAX];
  ssize_t const length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // A full buffer may be a cut path; a cut path would name another program.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return repaired_utf8(std::string_view(buffer, static_cast<std::size_t>(length)));
}

bool is_remote_control_window(uint32_t process_id) {
  auto const path = process_image_path(process_id);
  return path && is_remote_control_client(*path);
}

std::expected<void, std::string> bring_to_front(WindowHandle window) {
  auto c = x11::Connection::open();
  if (!c || !x11::bring_to_front(*c, window.id)) return std::unexpected(std::string(NOT_IN_FRONT));
  return {};
}

}  // namespace kelvane::screen
