// The keys a test window received, as the typing and fill tests read them: each press's keysym
// (after the modifiers) and whether Ctrl was held, read from the window's events the way an
// application reads them (a changed keyboard map taken in at once, modifier keys left out).
#pragma once
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <ostream>
#include <string_view>
#include <vector>

namespace kelvane::support {

struct Press {
  KeySym sym;
  bool control = false;
  bool operator==(Press const&) const = default;
};

inline void PrintTo(Press const& p, std::ostream* out) { *out << std::hex << "0x" << p.sym << (p.control ? "+ctrl" : ""); }

// One press per character of an ASCII text, without Ctrl.
inline std::vector<Press> presses_of(std::string_view ascii) {
  std::vector<Press> out;
  for (unsigned char c : ascii) out.push_back({c, false});
  return out;
}

// Takes every event waiting on the connection and keeps the key presses.
inline void read_presses(Display* display, std::vector<Press>& presses) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    if (event.type != KeyPress) continue;
    char text[16];
    KeySym sym = NoSymbol;
    XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
    if (!IsModifierKey(sym) && sym != XK_Caps_Lock) presses.push_back({sym, (event.xkey.state & ControlMask) != 0});
  }
}

}  // namespace kelvane::support
