// XWayland inside the test's X server, as GNOME's Wayland session runs X programs: Weston with its
// X11 backend draws its output in one window of the outer server and runs a rootless Xwayland
// for X clients, whose windows its X window manager turns into Wayland surfaces. The outer
// server's pointer and keyboard input reaches Weston's window, and Weston hands it to the X
// clients through Xwayland's own devices (xwayland-pointer and its kin). So a press made with
// XTEST on the OUTER server arrives inside as the person's; a program inside presses with XTEST
// there, as an agent of the owner's session would. The output lies at the outer screen's
// top-left corner and at Weston's origin, so a point of Xwayland's root is the same point of the
// outer screen.
//
//   auto xwayland = support::NestedXwayland::start(*server_, why_not);
//   ASSERT_TRUE(xwayland) << why_not;
//   set_env("DISPLAY", xwayland->display_name());   // the program under test runs there
//   xwayland->move_to(x, y);                        // the person's hand, x and y of the root
//   xwayland->click();
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/support/child_process.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {

class NestedXwayland {
 public:
  static bool installed() {
    return ::access(WESTON, X_OK) == 0 && ::access(XWAYLAND, X_OK) == 0 &&
           (::access("/usr/lib/x86_64-linux-gnu/libweston-10/x11-backend.so", R_OK) == 0 ||
            ::access("/usr/lib/libweston-10/x11-backend.so", R_OK) == 0);
  }
  static constexpr char const* MISSING = "Weston and Xwayland are not installed (Debian packages weston and xwayland)";

  // Weston in a window of `outer` (its output width x height), with Xwayland running and its X
  // window manager in place; none, with the reason in why_not, when it would not come up. The
  // caller points DISPLAY at display_name() as it needs.
  static std::unique_ptr<NestedXwayland> start(XServer const& outer, std::string& why_not, int width = 1280,
                                               int height = 800) {
    if (!installed()) {
      why_not = MISSING;
      return nullptr;
    }
    Display* hand = XOpenDisplay(outer.display_name().c_str());
    if (hand == nullptr) {
      why_not = "the outer X server does not answer";
      return nullptr;
    }
    std::unique_ptr<NestedXwayland> nested(new NestedXwayland(hand));
    if (!nested->launch(outer, width, height, why_not)) return nullptr;
    return nested;
  }

  ~NestedXwayland() {
    if (keeper_ != nullptr) XCloseDisplay(keeper_);
    // A Weston that ended has been reaped already, and its process id may belong to another.
    if (child_running(pid_)) XServer::stop_process(pid_);
    XCloseDisplay(hand_);
  }
  NestedXwayland(NestedXwayland const&) = delete;
  NestedXwayland& operator=(NestedXwayland const&) = delete;

  // Xwayland's display, ":N".
  std::string const& display_name() const { return name_; }

  // The person's hand, on the outer server: the pointer moved to a point of Xwayland's root, a
  // button pressed and released where it is, a key pressed and released.
  void move_to(int x, int y) {
    XTestFakeMotionEvent(hand_, -1, x, y, CurrentTime);
    XSync(hand_, False);
  }
  void click(unsigned button = 1) {
    XTestFakeButtonEvent(hand_, button, True, CurrentTime);
    XTestFakeButtonEvent(hand_, button, False, CurrentTime);
    XSync(hand_, False);
  }
  // The first button held down or let go, for a drag.
  void hold_button(bool down) {
    XTestFakeButtonEvent(hand_, 1, down ? True : False, CurrentTime);
    XSync(hand_, False);
  }
  void key(KeySym sym) {
    hold_key(sym, true);
    hold_key(sym, false);
  }
  // A key pressed (down) or let go, for chords such as Ctrl+C.
  void hold_key(KeySym sym, bool down) {
    XSetInputFocus(hand_, window_, RevertToPointerRoot, CurrentTime);
    XTestFakeKeyEvent(hand_, XKeysymToKeycode(hand_, sym), down ? True : False, CurrentTime);
    XSync(hand_, False);
  }

 private:
  static constexpr char const* WESTON = "/usr/bin/weston";
  static constexpr char const* XWAYLAND = "/usr/bin/Xwayland";

  explicit NestedXwayland(Display* hand) : hand_(hand) {}

  std::string log_path() const { return (runtime_dir_ / "weston.log").string(); }
  std::string failure(std::string const& what) const { return what + "; Weston's log ends:" + output_tail(log_path()); }

  // Weston with a private runtime folder (its Wayland socket and Xwayland's are nobody else's),
  // the pixel renderer (the outer server has no GL) and no idle blanking; then the display its
  // Xwayland listens on, a first client of it (which makes Weston start Xwayland, and which is
  // held so that Xwayland, started to end with its last client, stays), its window manager and
  // Weston's window on the outer server.
  bool launch(XServer const& outer, int width, int height, std::string& why_not) {
    std::vector<std::string> const args = {WESTON,
                                           "--backend=x11-backend.so",
                                           "--xwayland",
                                           "--use-pixman",
                                           "--no-config",
                                           "--idle-time=0",
                                           "--width=" + std::to_string(width),
                                           "--height=" + std::to_string(height),
                                           "--socket=kelvane-test",
                                           "--log=" + log_path()};
    std::vector<std::string> const env = {"DISPLAY=" + outer.display_name(), "XDG_RUNTIME_DIR=" + runtime_dir_.path.string(),
                                          "HOME=" + runtime_dir_.path.string(), "PATH=/usr/bin:/bin"};
    pid_ = spawn_child(WESTON, args, env, (runtime_dir_ / "weston.out").string());
    if (pid_ <= 0) {
      why_not = "Weston could not be started";
      return false;
    }
    // Weston's log names the display once Xwayland's sockets listen.
    if (!wait_for_state([&] { return !child_running(pid_) || !(name_ = listening_display()).empty(); }) ||
        name_.empty()) {
      why_not = failure("Weston did not offer an Xwayland display");
      return false;
    }
    keeper_ = XOpenDisplay(name_.c_str());
    if (keeper_ == nullptr) {
      why_not = failure("Xwayland on " + name_ + " does not answer");
      return false;
    }
    Atom const wm_selection = XInternAtom(keeper_, ("WM_S" + std::to_string(DefaultScreen(keeper_))).c_str(), False);
    if (!wait_for_state([&] { return XGetSelectionOwner(keeper_, wm_selection) != None; })) {
      why_not = failure("Weston's X window manager did not come up on " + name_);
      return false;
    }
    if (!wait_for_state([&] { return (window_ = find_window()) != None; })) {
      why_not = failure("Weston's window did not appear on " + outer.display_name());
      return false;
    }
    return true;
  }

  // ":N" from Weston's "xserver listening on display :N", empty before that line.
  std::string listening_display() const {
    std::ifstream in(log_path());
    constexpr std::string_view NOTICE = "xserver listening on display :";
    for (std::string line; std::getline(in, line);) {
      std::size_t const at = line.find(NOTICE);
      if (at == std::string::npos) continue;
      std::size_t end = at + NOTICE.size();
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      if (end > at + NOTICE.size()) return ":" + line.substr(at + NOTICE.size(), end - at - NOTICE.size());
    }
    return {};
  }

  // Weston's output window: the outer server's top-level window of the X11 backend's class.
  ::Window find_window() const {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = None;
    if (XQueryTree(hand_, DefaultRootWindow(hand_), &root, &parent, &children, &count) == 0) return None;
    for (unsigned i = 0; i < count && found == None; ++i) {
      XClassHint hint{};
      if (XGetClassHint(hand_, children[i], &hint) != 0) {
        if (hint.res_class != nullptr && std::string_view(hint.res_class) == "Weston Compositor") found = children[i];
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* hand_;              // the test's connection to the outer server, the person's hand
  ::Window window_ = None;     // Weston's output window there
  Display* keeper_ = nullptr;  // held while the nested server lives, so Xwayland stays
  pid_t pid_ = -1;
  std::string name_;
  TempDir runtime_dir_;  // Weston's XDG_RUNTIME_DIR and its log, mode 0700 as Weston asks
};

}  // namespace kelvane::support
