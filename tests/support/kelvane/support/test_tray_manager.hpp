// A small system-tray manager for the tray tests: it owns _NET_SYSTEM_TRAY_S0 on its own
// connection and thread, announces itself with the MANAGER message, and docks every icon that
// asks, as a desktop's tray does (XEmbed: reparented into its window, mapped, told it is
// embedded). When another manager takes the selection it gives its icons back to the root and
// closes, as real trays do; when it ends, the X server hands them back (its save-set). Its
// connection's X errors are counted, not fatal: an icon may be gone before the tray docks it
// (a tray icon that gave up waiting on a busy machine), as on any desktop.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvane/platform/x11.hpp"

namespace kelvane::support {

class TestTrayManager {
 public:
  // The tray's window at (x, y), 100 x 40, white; icons go in at (8, 8), 24 x 24.
  TestTrayManager(int x, int y) : x_(x), y_(y) {
    connection_ = platform::x11::Connection::open();
    d_ = connection_->display();
    Window const root = DefaultRootWindow(d_);
    window_ = XCreateSimpleWindow(d_, root, x, y, 100, 40, 0, 0, 0xFFFFFF);
    XSelectInput(d_, window_, SubstructureNotifyMask | PropertyChangeMask);
    XMapWindow(d_, window_);
    Atom const selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(d_, selection, window_, CurrentTime);
    XSync(d_, False);
    announce();
    thread_ = std::thread([this] { serve(); });
  }
  ~TestTrayManager() { close(); }

  // Says again that this manager runs, as a restarted tray does.
  void announce() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(d_);
    event.xclient.message_type = XInternAtom(d_, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False));
    event.xclient.data.l[2] = static_cast<long>(window_);
    std::lock_guard lock(display_mutex_);
    XSendEvent(d_, DefaultRootWindow(d_), False, StructureNotifyMask, &event);
    XFlush(d_);
  }

  // Ends the tray: its window goes, and the server hands docked icons back to the root.
  void close() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    connection_.reset();
  }

  int dock_requests() const { return requests_; }
  Window window() const { return window_; }
  // Where a docked icon's middle is on the screen.
  std::pair<int, int> icon_middle() const { return {x_ + 8 + 12, y_ + 8 + 12}; }
  std::vector<Window> children() {
    std::lock_guard lock(display_mutex_);
    return children_locked();
  }

 private:
  std::vector<Window> children_locked() {
    if (gone_) return {};
    Window root = None;
    Window parent = None;
    Window* kids = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(d_, window_, &root, &parent, &kids, &count) != 0) out.assign(kids, kids + count);
    if (kids != nullptr) XFree(kids);
    return out;
  }

  void serve() {
    Atom const opcode = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
    while (!stop_) {
      {
        std::lock_guard lock(display_mutex_);
        while (XPending(d_) > 0) {
          XEvent event;
          XNextEvent(d_, &event);
          if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0)
            dock(static_cast<Window>(event.xclient.data.l[2]));
          if (event.type == SelectionClear) replaced_ = true;
        }
        if (replaced_ && !gone_) {
          for (Window icon : children_locked()) {
            XUnmapWindow(d_, icon);
            XReparentWindow(d_, icon, DefaultRootWindow(d_), 0, 0);
          }
          XDestroyWindow(d_, window_);
          XSync(d_, False);
          gone_ = true;
        }
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    // The window goes with the connection, after the server has taken the icons out of it.
  }

  void dock(Window icon) {
    ++requests_;
    XAddToSaveSet(d_, icon);
    XReparentWindow(d_, icon, window_, 8, 8);
    XResizeWindow(d_, icon, 24, 24);
    XMapWindow(d_, icon);
    XEvent embedded{};
    embedded.xclient.type = ClientMessage;
    embedded.xclient.window = icon;
    embedded.xclient.message_type = XInternAtom(d_, "_XEMBED", False);
    embedded.xclient.format = 32;
    embedded.xclient.data.l[0] = CurrentTime;
    embedded.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    embedded.xclient.data.l[3] = static_cast<long>(window_);
    XSendEvent(d_, icon, False, NoEventMask, &embedded);
    XSync(d_, False);
  }

  int x_;
  int y_;
  std::unique_ptr<platform::x11::Connection> connection_;
  Display* d_ = nullptr;
  Window window_ = None;
  std::mutex display_mutex_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  bool replaced_ = false;
  bool gone_ = false;
  std::thread thread_;
};

}  // namespace kelvane::support
