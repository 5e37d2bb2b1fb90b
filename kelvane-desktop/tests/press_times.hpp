// The server's time of each button press on a test's display, for a test that asks the screen's
// history as of the press the App judged.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>
#include <string>

namespace kelvane::main::apptest {

// The server's time of each button press on the nested display, as XInput 2's raw events tell
// every client that asks: the time the App judged the press by.
class PressTimes {
 public:
  explicit PressTimes(std::string const& display) : display_(XOpenDisplay(display.c_str())) {
    int event = 0;
    int error = 0;
    if (display_ == nullptr || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
  }
  PressTimes(PressTimes const&) = delete;
  PressTimes& operator=(PressTimes const&) = delete;
  ~PressTimes() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The latest press the server has reported, if any.
  std::optional<Time> latest() {
    if (display_ == nullptr) return std::nullopt;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_ &&
          XGetEventData(display_, &event.xcookie)) {
        if (event.xcookie.evtype == XI_RawButtonPress)
          latest_ = static_cast<XIRawEvent const*>(event.xcookie.data)->time;
        XFreeEventData(display_, &event.xcookie);
      }
    }
    return latest_;
  }

 private:
  Display* display_ = nullptr;
  int opcode_ = 0;
  std::optional<Time> latest_;
};

}  // namespace kelvane::main::apptest
