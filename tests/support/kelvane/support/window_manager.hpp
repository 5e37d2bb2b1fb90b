// A window manager on a test's X server, as an owner's desktop runs one: it frames the top-level
// windows, and focuses and raises one at a click. openbox, with Debian's own configuration
// (/etc/xdg), as a desktop without a desktop environment runs it: on a click into a window it
// does not focus yet it grabs the press, focuses the window, raises its frame and lets the press
// through. kwin_x11 focuses and raises by a grab of the button it lets go at once, which sends
// the window a Leave and an Enter around the owner's click. Its home and configuration folders
// are the test's, so nothing of the user's is read or written.
//
//   auto manager = support::WindowManager::start(nested_->display_name(), support::WindowManager::OPENBOX, why_not);
//   ASSERT_TRUE(manager) << why_not;   // windows mapped from here on are framed
//   ...
//   manager.reset();                   // ended; the windows stay where it left them
//
// ManagedWindow is another program's top-level window under it, placed where the program asks.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvane/support/child_process.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {

class WindowManager {
 public:
  // The program, its arguments and what it needs in its environment besides the display and
  // the test's home.
  struct Program {
    char const* path;
    char const* package;  // the Debian package, for a skip's reason
    std::vector<std::string> arguments;
    std::vector<std::string> env;
  };
  static inline Program const OPENBOX{"/usr/bin/openbox", "openbox", {"--sm-disable"},
                                      {"XDG_CONFIG_DIRS=/etc/xdg", "PATH=/usr/bin:/bin"}};
  // KDE's window manager on X11, without its compositing (this test's screen is read back
  // plainly) and without a session bus, as the tests' servers run.
  static inline Program const KWIN{"/usr/bin/kwin_x11", "kwin-x11", {},
                                   {"KWIN_COMPOSE=N", "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=disabled:"}};
  // The same with its compositing on, drawn by OpenGL in software (a nested server has no GPU):
  // it owns the screen's compositing manager selection and paints every window itself.
  static inline Program const KWIN_COMPOSITED{"/usr/bin/kwin_x11", "kwin-x11", {},
                                              {"KWIN_COMPOSE=O", "LIBGL_ALWAYS_SOFTWARE=1", "QT_QPA_PLATFORM=xcb",
                                               "DBUS_SESSION_BUS_ADDRESS=disabled:"}};

  static bool installed(Program const& program) { return ::access(program.path, X_OK) == 0; }

  // The window manager on `display`, returned once it owns the screen's window manager selection
  // and has said which window names it (_NET_SUPPORTING_WM_CHECK); none, with the reason in
  // why_not, when it would not start or take the screen.
  static std::unique_ptr<WindowManager> start(std::string const& display, Program const& program,
                                              std::string& why_not) {
    if (!installed(program)) {
      why_not = std::string(program.path) + " is not installed (Debian package " + program.package + ")";
      return nullptr;
    }
    Display* watch = XOpenDisplay(display.c_str());
    if (watch == nullptr) {
      why_not = "the X server " + display + " does not answer";
      return nullptr;
    }
    std::unique_ptr<WindowManager> manager(new WindowManager(watch));
    std::string const home = manager->home_.path.string();
    std::vector<std::string> env = program.env;
    env.insert(env.end(), {"DISPLAY=" + display, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                           "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"});
    std::vector<std::string> arguments = {program.path};
    arguments.insert(arguments.end(), program.arguments.begin(), program.arguments.end());
    manager->pid_ = spawn_child(program.path, arguments, env, manager->output_path());
    bool const took = manager->pid_ > 0 && wait_for_state([&] {
                        return !child_running(manager->pid_) || (manager->owns_selection() && manager->named());
                      });
    if (!took || !child_running(manager->pid_)) {
      why_not = std::string(program.path) + " did not take the screen of " + display + ":" +
                output_tail(manager->output_path());
      return nullptr;
    }
    return manager;
  }

  ~WindowManager() {
    if (pid_ > 0 && child_running(pid_)) XServer::stop_process(pid_);
    XCloseDisplay(watch_);
  }
  WindowManager(WindowManager const&) = delete;
  WindowManager& operator=(WindowManager const&) = delete;

  bool running() const { return child_running(pid_); }

  // Whether the window manager holds the window in a frame of its own.
  bool frames(::Window window) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(watch_, window, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    return parent != None && parent != root;
  }

  // The window the window manager says is active now (None when it names none).
  static ::Window active_window(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    ::Window active = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
        data != nullptr && count == 1 && format == 32)
      active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return active;
  }

  // The root's child that holds the window (the frame the window manager put around it), or
  // None when it is gone.
  static ::Window frame_of(Display* display, ::Window window) {
    ::Window current = window;
    for (int level = 0; level < 32; ++level) {
      ::Window root = None;
      ::Window parent = None;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) return None;
      if (children != nullptr) XFree(children);
      if (parent == root || parent == None) return current;
      current = parent;
    }
    return None;
  }

  // Where a window lies on the screen (its outer box, border included).
  static XRectangle screen_box(Display* display, ::Window window) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) return XRectangle{};
    int x = 0;
    int y = 0;
    ::Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), -a.border_width, -a.border_width, &x, &y, &child);
    return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width + 2 * a.border_width),
                      static_cast<unsigned short>(a.height + 2 * a.border_width)};
  }

 private:
  explicit WindowManager(Display* watch) : watch_(watch) {}

  std::string output_path() const { return (home_.path / "window-manager.log").string(); }

  bool owns_selection() {
    std::string const name = "WM_S" + std::to_string(DefaultScreen(watch_));
    return XGetSelectionOwner(watch_, XInternAtom(watch_, name.c_str(), False)) != None;
  }

  // It names itself on the root (_NET_SUPPORTING_WM_CHECK) once it manages the screen, after it
  // took the selection.
  bool named() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    bool const has = XGetWindowProperty(watch_, DefaultRootWindow(watch_),
                                        XInternAtom(watch_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &left, &data) == Success &&
                     count == 1;
    if (data != nullptr) XFree(data);
    return has;
  }

  Display* watch_;  // the test's own connection, which watches the selection
  pid_t pid_ = -1;
  TempDir home_;
};

// Another program's top-level window under a window manager, at the place the program asks for
// (as a place the user gave: the window manager honours it rather than placing the window
// itself), shown once the window manager has framed and mapped it.
class ManagedWindow {
 public:
  ManagedWindow(Display* display, int x, int y, unsigned width, unsigned height, std::string const& title)
      : display_(display) {
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0x3949AB);
    XSelectInput(display, window_, StructureNotifyMask);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display, window_, &hints);
    XStoreName(display, window_, title.c_str());
    XClassHint hint{const_cast<char*>("kelvane-test"), const_cast<char*>("KelvaneTest")};
    XSetClassHint(display, window_, &hint);
    XMapWindow(display, window_);
    XSync(display, False);
    bool const mapped = wait_for_state(
        [&] {
          XEvent event;
          while (XCheckWindowEvent(display, window_, StructureNotifyMask, &event))
            if (event.type == MapNotify) return true;
          return false;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(mapped) << "the window manager never showed the test's window";
  }
  ~ManagedWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  ManagedWindow(ManagedWindow const&) = delete;
  ManagedWindow& operator=(ManagedWindow const&) = delete;

  ::Window id() const { return window_; }
  // Its frame's box on the screen: what it lies over.
  XRectangle frame_box() const { return WindowManager::screen_box(display_, WindowManager::frame_of(display_, window_)); }
  // The middle of its own area, where the owner clicks into it.
  std::pair<int, int> middle() const {
    XRectangle const box = WindowManager::screen_box(display_, window_);
    return {box.x + box.width / 2, box.y + box.height / 2};
  }

 private:
  Display* display_;
  ::Window window_;
};

}  // namespace kelvane::support
