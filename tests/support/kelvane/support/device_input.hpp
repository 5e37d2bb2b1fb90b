// XTEST's device form: a program's press, key or pointer move made in the name of one of the
// server's own input devices (an XInput 1 request aimed at its id), which then comes out as that
// device's input, field for field. Plain XTEST comes out of the XTEST devices every program
// uses. Tests use it as an attacker program would; the person's hand is NestedServer's
// (xvfb.hpp). Needs libXi and libXtst.
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <string_view>

namespace kelvane::support {

// The server's own (not XTEST) device of the kind given, XISlavePointer or XISlaveKeyboard,
// opened on this connection; null when there is none. Closed with XCloseDevice.
inline XDevice* open_server_device(Display* display, int use) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  int id = -1;
  for (int i = 0; devices != nullptr && i < count && id < 0; ++i) {
    std::string_view const name = devices[i].name;
    if (devices[i].use == use && name.find("XTEST") == std::string_view::npos) id = devices[i].deviceid;
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return id < 0 ? nullptr : XOpenDevice(display, static_cast<XID>(id));
}

// A press and release of the button where the pointer is, by the server's own mouse, the press
// `delay_ms` after the request (XTEST's own delay); false when the server has none.
inline bool device_click(Display* display, unsigned button, unsigned long delay_ms = 0) {
  XDevice* mouse = open_server_device(display, XISlavePointer);
  if (mouse == nullptr) return false;
  XTestFakeDeviceButtonEvent(display, mouse, button, True, nullptr, 0, delay_ms);
  XTestFakeDeviceButtonEvent(display, mouse, button, False, nullptr, 0, CurrentTime);
  XCloseDevice(display, mouse);
  XSync(display, False);
  return true;
}

// A press and release of the key by the server's own keyboard; false when the server has none.
inline bool device_key(Display* display, KeySym sym) {
  XDevice* keyboard = open_server_device(display, XISlaveKeyboard);
  if (keyboard == nullptr) return false;
  unsigned const code = XKeysymToKeycode(display, sym);
  XTestFakeDeviceKeyEvent(display, keyboard, code, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(display, keyboard, code, False, nullptr, 0, CurrentTime);
  XCloseDevice(display, keyboard);
  XSync(display, False);
  return true;
}

// A pointer move to (x, y) of the root window, by the server's own mouse; false when the
// server has none.
inline bool device_move(Display* display, int x, int y) {
  XDevice* mouse = open_server_device(display, XISlavePointer);
  if (mouse == nullptr) return false;
  int axes[2] = {x, y};
  XTestFakeDeviceMotionEvent(display, mouse, False, 0, axes, 2, CurrentTime);
  XCloseDevice(display, mouse);
  XSync(display, False);
  return true;
}

}  // namespace kelvane::support
