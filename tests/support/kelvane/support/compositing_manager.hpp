// A compositing manager on a test's X server: xcompmgr, as a desktop without a compositing window
// manager would run it, or picom, Debian's other one (with fading and see-through windows on
// request). Once it has taken the screen, every top-level window is redirected off the screen
// into a picture of its own and the manager paints the screen from those pictures: a window laid
// bare by another's unmapping gets no Expose, and what the screen shows lags what a window drew
// by the manager's next paint.
//
//   auto manager = support::CompositingManager::start(nested_->display_name(), why_not);
//   ASSERT_TRUE(manager) << why_not;   // the screen is composited from here on
//   ...
//   manager.reset();                   // or manager->stop(): windows are drawn directly again
#pragma once
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "kelvane/support/child_process.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {

enum class Compositor : uint8_t { Xcompmgr, Picom };

class CompositingManager {
 public:
  static bool installed(Compositor which = Compositor::Xcompmgr) { return ::access(program(which), X_OK) == 0; }

  // xcompmgr (or picom) on `display` with more options of its command line (none asks xcompmgr
  // for its plain compositing, the windows redirected by hand; picom reads no configuration file
  // and takes its options from here alone, unless they name one with --config), returned once it owns the screen's compositing
  // manager selection and the windows are redirected; none, with the reason in why_not, when it
  // would not start or take the screen (another compositing manager runs there, say).
  static std::unique_ptr<CompositingManager> start(std::string const& display, std::string& why_not,
                                                   std::vector<std::string> const& options = {},
                                                   Compositor which = Compositor::Xcompmgr) {
    std::string const name = which == Compositor::Picom ? "picom" : "xcompmgr";
    if (!installed(which)) {
      why_not = name + " is not installed (Debian package " + name + ")";
      return nullptr;
    }
    Display* watch = XOpenDisplay(display.c_str());
    if (watch == nullptr) {
      why_not = "the X server " + display + " does not answer";
      return nullptr;
    }
    std::unique_ptr<CompositingManager> manager(new CompositingManager(watch));
    std::string const home = manager->output_dir_.path.string();
    std::vector<std::string> args = {program(which)};
    // picom (version 9) has no option for the display and takes it from DISPLAY alone; it ends
    // at once, printing its usage, when given xcompmgr's -d.
    if (which == Compositor::Xcompmgr)
      args.insert(args.end(), {"-d", display});
    else if (std::ranges::find(options, "--config") == options.end())
      args.insert(args.end(), {"--config", "/dev/null"});
    args.insert(args.end(), options.begin(), options.end());
    manager->pid_ = spawn_child(program(which), args, {"DISPLAY=" + display, "HOME=" + home, "XDG_CONFIG_HOME=" + home},
                                manager->output_path());
    bool const took = manager->pid_ > 0 && wait_for_state([&] {
                        return !child_running(manager->pid_) || (manager->owns_selection() && manager->redirects());
                      });
    if (!took || !child_running(manager->pid_)) {
      why_not = name + " did not take the screen of " + display + ":" + output_tail(manager->output_path());
      return nullptr;
    }
    return manager;
  }

  ~CompositingManager() {
    stop();
    XCloseDisplay(watch_);
  }
  CompositingManager(CompositingManager const&) = delete;
  CompositingManager& operator=(CompositingManager const&) = delete;

  // Ends the manager and waits until the server has let its selection go, which it does as it
  // closes the manager's connection and puts the windows back on the screen.
  void stop() {
    if (pid_ <= 0) return;
    // A child that ended has been reaped already, and its process id may belong to another.
    if (child_running(pid_)) XServer::stop_process(pid_);
    pid_ = -1;
    wait_for_state([&] { return !owns_selection(); });
  }

  bool running() const { return child_running(pid_); }

  // Whether a compositing manager, ours or a window manager's own, holds the screen's selection.
  static bool composites(Display* display) {
    std::string const name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
  }

 private:
  static char const* program(Compositor which) {
    return which == Compositor::Picom ? "/usr/bin/picom" : "/usr/bin/xcompmgr";
  }

  explicit CompositingManager(Display* watch) : watch_(watch) {}

  std::string output_path() const { return (output_dir_ / "compositor.log").string(); }

  bool owns_selection() { return composites(watch_); }

  // Whether the screen's windows are redirected: Composite names the off-screen picture of a
  // window only when the window is redirected, and says BadMatch otherwise. xcompmgr takes its
  // selection before it redirects, so the selection alone does not tell. A window of our own,
  // 1x1 and outside the screen, is asked about and destroyed again.
  bool redirects() {
    using NameWindowPixmap = Pixmap (*)(Display*, ::Window);
    static void* const library = ::dlopen("libXcomposite.so.1", RTLD_NOW | RTLD_LOCAL);
    static auto const name_pixmap =
        library != nullptr ? reinterpret_cast<NameWindowPixmap>(::dlsym(library, "XCompositeNameWindowPixmap")) : nullptr;
    if (name_pixmap == nullptr) return true;  // cannot ask; the selection has to do
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    ::Window const probe = XCreateWindow(watch_, DefaultRootWindow(watch_), -2, -2, 1, 1, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(watch_, probe);
    XSync(watch_, False);
    probe_failed_ = false;
    probe_display_ = watch_;
    auto const previous = XSetErrorHandler(&CompositingManager::note_error);
    previous_handler_ = previous;
    Pixmap const pixmap = name_pixmap(watch_, probe);
    XSync(watch_, False);
    XSetErrorHandler(previous);
    bool const redirected = !probe_failed_;
    if (redirected) XFreePixmap(watch_, pixmap);
    XDestroyWindow(watch_, probe);
    XSync(watch_, False);
    return redirected;
  }

  // The probe's error is ours to note; any other connection's goes where it went before.
  static int note_error(Display* display, XErrorEvent* error) {
    if (display == probe_display_) {
      probe_failed_ = true;
      return 0;
    }
    return previous_handler_ != nullptr ? previous_handler_(display, error) : 0;
  }

  static inline bool probe_failed_ = false;
  static inline Display* probe_display_ = nullptr;
  static inline int (*previous_handler_)(Display*, XErrorEvent*) = nullptr;

  Display* watch_;  // the test's own connection, which watches the selection and probes
  pid_t pid_ = -1;
  TempDir output_dir_;
};

}  // namespace kelvane::support
