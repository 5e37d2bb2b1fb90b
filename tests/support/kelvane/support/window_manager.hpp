// A window manager on a test's X server, as an owner's desktop runs one: it frames the top-level
// windows, and focuses and raises one at a click (kwin_x11, for one, by a grab of the button it
// lets go at once, which sends the window a Leave and an Enter around the owner's click).
//
//   auto manager = support::WindowManager::start(nested_->display_name(), support::WindowManager::KWIN, why_not);
//   ASSERT_TRUE(manager) << why_not;   // windows mapped from here on are managed
//   ...
//   manager.reset();                   // ended; the windows stay where it left them
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvane/support/child_process.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {

class WindowManager {
 public:
  // The program and what it needs in its environment besides the display and the test's home.
  struct Program {
    char const* path;
    char const* package;  // the Debian package, for a skip's reason
    std::vector<std::string> env;
  };
  // KDE's window manager on X11, without its compositing (this test's screen is read back
  // plainly) and without a session bus, as the tests' servers run.
  static inline Program const KWIN{"/usr/bin/kwin_x11", "kwin-x11",
                                   {"KWIN_COMPOSE=N", "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=disabled:"}};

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
    std::vector<std::string> env = program.env;
    env.push_back("DISPLAY=" + display);
    // Its settings go to a home of its own.
    env.push_back("HOME=" + manager->output_dir_.path.string());
    manager->pid_ = spawn_child(program.path, {program.path}, env, manager->output_path());
    bool const took = manager->pid_ > 0 && wait_for_state([&] {
                        return !child_running(manager->pid_) || (manager->owns_selection() && manager->says_so());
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

 private:
  explicit WindowManager(Display* watch) : watch_(watch) {}

  std::string output_path() const { return (output_dir_ / "window-manager.log").string(); }

  bool owns_selection() {
    std::string const name = "WM_S" + std::to_string(DefaultScreen(watch_));
    return XGetSelectionOwner(watch_, XInternAtom(watch_, name.c_str(), False)) != None;
  }

  bool says_so() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool const set = XGetWindowProperty(watch_, DefaultRootWindow(watch_),
                                        XInternAtom(watch_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                                        &type, &format, &items, &after, &data) == Success &&
                     items == 1;
    if (data != nullptr) XFree(data);
    return set;
  }

  Display* watch_;  // the test's own connection, which watches the selection
  pid_t pid_ = -1;
  TempDir output_dir_;  // its home, and its output
};

}  // namespace kelvane::support
