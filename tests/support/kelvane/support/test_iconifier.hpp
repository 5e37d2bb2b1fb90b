// The part of a window manager that minimising needs, for tests on an X server without one: on
// its own connection and thread it takes a client's request to be iconified (ICCCM's
// WM_CHANGE_STATE message to the root, IconicState) and unmaps that window, as a window manager
// does for a window that goes to the taskbar or dock. Mapping it again (the program showing it)
// needs no manager at all. Its connection's X errors are counted, not fatal: a window may be
// gone before its request is taken.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvane/platform/x11.hpp"

namespace kelvane::support {

class TestIconifier {
 public:
  TestIconifier() {
    connection_ = platform::x11::Connection::open();
    d_ = connection_->display();
    // The request is sent to the root for the clients that watch its children's changes.
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    XSync(d_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestIconifier() {
    stop_ = true;
    thread_.join();
  }
  TestIconifier(TestIconifier const&) = delete;
  TestIconifier& operator=(TestIconifier const&) = delete;

  // The windows that asked to be iconified, in the order they asked.
  std::vector<Window> iconified() {
    std::lock_guard lock(mutex_);
    return iconified_;
  }

 private:
  void serve() {
    Atom const change_state = XInternAtom(d_, "WM_CHANGE_STATE", False);
    while (!stop_) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type != ClientMessage || event.xclient.message_type != change_state ||
            event.xclient.data.l[0] != IconicState)
          continue;
        XUnmapWindow(d_, event.xclient.window);
        XSync(d_, False);
        std::lock_guard lock(mutex_);
        iconified_.push_back(event.xclient.window);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }

  std::unique_ptr<platform::x11::Connection> connection_;
  Display* d_ = nullptr;
  std::mutex mutex_;
  std::vector<Window> iconified_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kelvane::support
