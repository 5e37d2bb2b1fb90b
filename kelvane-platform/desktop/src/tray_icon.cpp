// The XEmbed tray icon: its window, docking with the tray manager, drawing, clicks.
#include "kelvane/platform/shell/tray_icon.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvane/platform/x11.hpp"

namespace kelvane::platform::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
constexpr long XEMBED_MAPPED = 1;
constexpr int DEFAULT_ICON_SIZE = 22;

// Nearest-neighbour scaling of 0xAARRGGBB pixels, blended over what is behind the icon.
uint32_t blend(uint32_t over, unsigned long under_rgb) {
  uint32_t const a = over >> 24;
  auto channel = [&](int shift) {
    uint32_t const o = (over >> shift) & 0xFF;
    uint32_t const u = static_cast<uint32_t>(under_rgb >> shift) & 0xFF;
    return ((o * a + u * (255 - a) + 127) / 255) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

}  // namespace

struct TrayIcon::Server {
  std::unique_ptr<x11::Connection> x;
  ::Window icon = None;
  Colormap colormap = None;  // of the TrueColor visual, made with the first icon window
  ::Window manager = None;  // the manager that holds the icon or was asked to
  ::Window asked = None;    // the last manager asked, and how often it was asked again
  int retries = 0;
  unsigned long asked_serial = 0;  // the first request of the last ask
  static constexpr int MAX_RETRIES = 3;
  Atom tray_selection = None;
  Atom opcode = None;
  Atom manager_message = None;
  Atom xembed = None;
  TrayHandler handler{};
  std::string tip;
  std::vector<uint32_t> image;
  int image_width = 0;
  int image_height = 0;
  int width = DEFAULT_ICON_SIZE;
  int height = DEFAULT_ICON_SIZE;
  int wake_fd = -1;
  std::thread thread;
  bool removed = false;  // UI thread only

  std::atomic<bool> is_docked{false};
  std::mutex mutex;
  std::condition_variable docking;

  // Double-click state, tray thread only.
  Clock::time_point last_press{};
  int32_t last_x = 0;
  int32_t last_y = 0;
  bool pressed_once = false;

  ~Server() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Display* display() const { return x->display(); }

  void set_docked(bool value) {
    {
      std::lock_guard lock(mutex);
      is_docked = value;
    }
    docking.notify_all();
  }

  // ---- docking ------------------------------------------------------------------------------

  // Asks a tray manager to dock the icon: once for each manager that announces itself, and
  // again (a few times at most) when a manager that runs hands the icon back to the root, as
  // happens when the tray it replaced lets go of its icons late.
  void ask_to_dock(::Window owner, bool again = false) {
    if (owner == None) return;
    if (owner == asked) {
      if (!again || retries >= MAX_RETRIES) return;
      ++retries;
    } else {
      asked = owner;
      retries = 0;
    }
    manager = owner;
    asked_serial = NextRequest(display());
    // The manager's end is watched, so the icon knows when it has lost its tray.
    XSelectInput(display(), owner, StructureNotifyMask);
    long const request[] = {CurrentTime, SYSTEM_TRAY_REQUEST_DOCK, static_cast<long>(icon), 0, 0};
    x11::send_client_message(display(), owner, owner, opcode, request, NoEventMask);
    XFlush(display());
    if (x->sync_failed()) {
      // It went away meanwhile; its successor will announce itself, and is asked even when its
      // window has the same id.
      manager = None;
      asked = None;
    }
  }

  void lost_tray() {
    set_docked(false);
    manager = None;
    // The server hands an embedded window back to the root, mapped; outside a tray it must not
    // show as a stray square on the screen.
    XUnmapWindow(display(), icon);
    XFlush(display());
  }

  void handed_back() {
    lost_tray();
    ask_to_dock(XGetSelectionOwner(display(), tray_selection), true);
  }

  // A tray that closes its window without giving its icons back destroys ours with it; a new
  // one takes its place and docks with whichever tray runs now.
  void replace_icon_window() {
    set_docked(false);
    manager = None;
    if (!make_icon_window()) return;
    ask_to_dock(XGetSelectionOwner(display(), tray_selection), true);
  }

  // ---- drawing ------------------------------------------------------------------------------

  void draw() {
    if (image.empty() || width <= 0 || height <= 0) return;
    XClearWindow(display(), icon);
    XImage* canvas = XGetImage(display(), icon, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                               AllPlanes, ZPixmap);
    if (x->sync_failed() || canvas == nullptr) {
      if (canvas != nullptr) XDestroyImage(canvas);
      return;
    }
    for (int py = 0; py < height; ++py)
      for (int px = 0; px < width; ++px) {
        int const sx = px * image_width / width;
        int const sy = py * image_height / height;
        uint32_t const pixel = image[static_cast<std::size_t>(sy * image_width + sx)];
        XPutPixel(canvas, px, py, blend(pixel, XGetPixel(canvas, px, py)));
      }
    GC gc = XCreateGC(display(), icon, 0, nullptr);
    XPutImage(display(), icon, gc, canvas, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display(), gc);
    XDestroyImage(canvas);
    XFlush(display());
    x->take_errors();
  }

  // ---- clicks -------------------------------------------------------------------------------

  void report(TrayClickKind kind, XButtonEvent const& b) {
    if (handler.click != nullptr) handler.click(handler.context, TrayClick{kind, b.x_root, b.y_root});
  }

  void pressed(XButtonEvent const& b) {
    if (b.button != Button1) return;
    auto const now = Clock::now();
    bool const twice = pressed_once && now - last_press <= TRAY_DOUBLE_CLICK_TIME &&
                       std::abs(b.x_root - last_x) <= TRAY_DOUBLE_CLICK_DISTANCE &&
                       std::abs(b.y_root - last_y) <= TRAY_DOUBLE_CLICK_DISTANCE;
    if (twice) report(TrayClickKind::Double, b);
    // A third press starts counting again.
    pressed_once = !twice;
    last_press = now;
    last_x = b.x_root;
    last_y = b.y_root;
  }

  void released(XButtonEvent const& b) {
    if (b.button == Button1) report(TrayClickKind::Left, b);
    if (b.button == Button3) report(TrayClickKind::Right, b);
  }

  // ---- the loop -----------------------------------------------------------------------------

  void handle(XEvent const& e) {
    switch (e.type) {
      case ClientMessage:
        if (e.xclient.message_type == manager_message && static_cast<Atom>(e.xclient.data.l[1]) == tray_selection)
          ask_to_dock(static_cast<::Window>(e.xclient.data.l[2]));
        else if (e.xclient.message_type == xembed && e.xclient.window == icon &&
                 e.xclient.data.l[1] == XEMBED_EMBEDDED_NOTIFY)
          set_docked(true);
        break;
      case ReparentNotify:
        if (e.xreparent.window != icon) break;
        if (e.xreparent.parent == x->root())
          handed_back();
        else
          set_docked(true);
        break;
      case DestroyNotify:
        // A restarted tray's window often gets the id of the one before, and the old window's
        // end may still wait in the queue when the new one has been asked already: an end the
        // server reported before the last ask is that earlier window's, not the manager's.
        if (e.xdestroywindow.window == asked && asked != None && e.xdestroywindow.serial >= asked_serial) {
          // The next tray's window may get the same id again: it is a new manager all the same.
          asked = None;
          if (manager != None) lost_tray();
        }
        if (e.xdestroywindow.window == icon) replace_icon_window();
        break;
      case ConfigureNotify:
        if (e.xconfigure.window == icon && (e.xconfigure.width != width || e.xconfigure.height != height)) {
          width = e.xconfigure.width;
          height = e.xconfigure.height;
          draw();
        }
        break;
      case Expose:
        if (e.xexpose.window == icon && e.xexpose.count == 0) draw();
        break;
      case ButtonPress:
        if (e.xbutton.window == icon) pressed(e.xbutton);
        break;
      case ButtonRelease:
        if (e.xbutton.window == icon) released(e.xbutton);
        break;
      default:
        break;
    }
  }

  void loop() {
    for (;;) {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        handle(event);
      }
      x->take_errors();
      pollfd p[2] = {{ConnectionNumber(display()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      ::poll(p, 2, -1);
      if ((p[1].revents & POLLIN) != 0) break;
    }
    // Removing the icon: the tray sees its window go and closes the gap.
    XUnmapWindow(display(), icon);
    XDestroyWindow(display(), icon);
    XSync(display(), False);
    set_docked(false);
  }

  bool make_icon_window() {
    Display* d = display();
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    unsigned long mask = CWBackPixmap | CWEventMask;
    // A TrueColor visual, so no client can change the icon's colours through its colormap; a window
    // whose visual is not its parent's needs a colormap and a border of its own.
    Visual* visual = CopyFromParent;
    int depth = CopyFromParent;
    if (auto const true_color = x11::true_color_visual(d)) {
      visual = true_color->visual;
      depth = true_color->depth;
      if (colormap == None) colormap = XCreateColormap(d, x->root(), visual, AllocNone);
      attributes.colormap = colormap;
      attributes.border_pixel = 0;
      mask |= CWColormap | CWBorderPixel;
    }
    icon = XCreateWindow(d, x->root(), 0, 0, DEFAULT_ICON_SIZE, DEFAULT_ICON_SIZE, 0, depth, InputOutput, visual, mask,
                         &attributes);
    long const info[] = {0, XEMBED_MAPPED};  // protocol version, flags: the tray maps it
    Atom const info_atom = x->atom("_XEMBED_INFO");
    x11::set_longs(d, icon, info_atom, info_atom, info);
    XStoreName(d, icon, tip.c_str());
    x11::set_utf8(d, icon, x->atom("_NET_WM_NAME"), tip);
    XClassHint hint{const_cast<char*>("kelvane"), const_cast<char*>("Kelvane")};
    XSetClassHint(d, icon, &hint);
    // The root window carries the MANAGER messages of trays that start later.
    XWindowAttributes root{};
    XGetWindowAttributes(d, x->root(), &root);
    XSelectInput(d, x->root(), root.your_event_mask | StructureNotifyMask);
    return !x->sync_failed();
  }
};

std::expected<std::unique_ptr<TrayIcon>, TrayError> TrayIcon::start(TrayOptions const& options) {
  auto server = std::make_unique<Server>();
  server->x = x11::Connection::open();
  if (!server->x) return std::unexpected(TrayError::NoDisplay);
  x11::Connection& c = *server->x;
  std::string const selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(c.display()));
  server->tray_selection = c.atom(selection.c_str());
  server->opcode = c.atom("_NET_SYSTEM_TRAY_OPCODE");
  server->manager_message = c.atom("MANAGER");
  server->xembed = c.atom("_XEMBED");
  server->handler = options.handler;
  server->tip = std::string(options.tip);
  if (options.icon.width > 0 && options.icon.height > 0 &&
      options.icon.argb.size() >= static_cast<std::size_t>(options.icon.width) * static_cast<std::size_t>(options.icon.height)) {
    server->image.assign(options.icon.argb.begin(),
                         options.icon.argb.begin() + static_cast<long>(options.icon.width) * options.icon.height);
    server->image_width = options.icon.width;
    server->image_height = options.icon.height;
  }
  if (!server->make_icon_window()) return std::unexpected(TrayError::NoDisplay);
  // Asked before the thread starts, on this thread: the connection is not shared yet.
  server->ask_to_dock(XGetSelectionOwner(c.display(), server->tray_selection));
  bool const manager_runs = server->manager != None;
  server->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wake_fd < 0) return std::unexpected(TrayError::NoThread);
  try {
    server->thread = std::thread([s = server.get()] { s->loop(); });
  } catch (std::system_error const&) {
    return std::unexpected(TrayError::NoThread);
  }
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  Server& s = *server;
  tray->server_ = std::move(server);
  if (manager_runs) {
    std::unique_lock lock(s.mutex);
    s.docking.wait_for(lock, options.dock_wait, [&] { return s.is_docked.load(); });
  }
  tray->added_at_start_ = s.is_docked;
  return tray;
}

TrayIcon::~TrayIcon() { remove(); }

void TrayIcon::remove() {
  if (!server_ || server_->removed) return;
  server_->removed = true;
  // An eventfd write fails only when its counter would overflow, which one write cannot do.
  uint64_t const one = 1;
  [[maybe_unused]] auto written = ::write(server_->wake_fd, &one, sizeof one);
  server_->thread.join();
}

bool TrayIcon::docked() const { return server_ && server_->is_docked; }

uint64_t TrayIcon::native_window() const { return server_ ? server_->icon : 0; }

}  // namespace kelvane::platform::shell
