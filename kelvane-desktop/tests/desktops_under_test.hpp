// The desktops the owner's presses are tried under, on the nested display (agent_fixture.hpp): a
// window manager (openbox, or kwin_x11) started before the App so that Kelvane's window gets its
// frame, alone or with a compositing manager (xcompmgr, or picom as the row sets it up). A row
// whose programs are not installed is skipped, and says which Debian package it needs.
#pragma once
#include "agent_fixture.hpp"
#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/window_manager.hpp"

namespace kelvane::main::apptest {

enum class Desktop : uint8_t {
  Openbox,
  OpenboxXcompmgr,
  // picom with its sample configuration: windows not in use at 80 %, unless their own opacity
  // says otherwise.
  OpenboxPicomSample,
  OpenboxPicomInactiveOpacity,  // picom fades a window that is not focused to 80 %, in steps 10 ms apart
  OpenboxPicomInactiveDim,      // picom dims a window that is not focused by 20 %
  // picom fades a window that is not focused to 80 %, whatever its own opacity says.
  OpenboxPicomOverride,
  Kwin,  // kwin_x11 without compositing: a window raised shows its lost pixels only once it draws them again
  KwinComposited,  // kwin_x11 with its own compositing, drawn by OpenGL in software
};

// picom's options for a row; none for a row without picom.
inline std::vector<std::string> picom_options(Desktop desktop) {
  switch (desktop) {
    // The sample as Debian ships it, with its own xrender backend, but without its vsync: no
    // server without a screen of its own (Xephyr, Xvfb) offers picom a way to wait for the
    // screen's refresh, and picom ends at once with "No supported vsync method found", as it
    // does for a user until they turn vsync off.
    case Desktop::OpenboxPicomSample:
      return {"--config", "/usr/share/doc/picom/examples/picom.sample.conf", "--no-vsync"};
    case Desktop::OpenboxPicomInactiveOpacity:
      return {"--backend", "xrender", "--inactive-opacity", "0.8", "--fading", "--fade-delta", "10"};
    case Desktop::OpenboxPicomInactiveDim: return {"--backend", "xrender", "--inactive-dim", "0.2"};
    case Desktop::OpenboxPicomOverride:
      return {"--backend", "xrender", "--inactive-opacity", "0.8", "--inactive-opacity-override", "--fading",
              "--fade-delta", "10"};
    default: return {};
  }
}

// A row's name in the tests' names.
inline std::string desktop_name(testing::TestParamInfo<Desktop> const& info) {
  switch (info.param) {
    case Desktop::Openbox: return "Openbox";
    case Desktop::OpenboxXcompmgr: return "OpenboxXcompmgr";
    case Desktop::OpenboxPicomSample: return "OpenboxPicomSample";
    case Desktop::OpenboxPicomInactiveOpacity: return "OpenboxPicomInactiveOpacity";
    case Desktop::OpenboxPicomInactiveDim: return "OpenboxPicomInactiveDim";
    case Desktop::OpenboxPicomOverride: return "OpenboxPicomOverride";
    case Desktop::Kwin: return "Kwin";
    case Desktop::KwinComposited: return "KwinComposited";
  }
  return "";
}

class UnderADesktop : public AgentFixture, public testing::WithParamInterface<Desktop> {
 protected:
  // The desktop of the row, then the App with an open vault and an agent paired before the start
  // (key_); the window manager has focused Kelvane's new window when this returns.
  void start_desktop(Desktop desktop) {
    support::WindowManager::Program const& program =
        desktop == Desktop::Kwin             ? support::WindowManager::KWIN
        : desktop == Desktop::KwinComposited ? support::WindowManager::KWIN_COMPOSITED
                                             : support::WindowManager::OPENBOX;
    if (!support::WindowManager::installed(program))
      GTEST_SKIP() << program.path << " is not installed (Debian package " << program.package << ")";
    std::string why_not;
    manager_ = support::WindowManager::start(nested_->display_name(), program, why_not);
    ASSERT_TRUE(manager_) << why_not;
    if (desktop == Desktop::OpenboxXcompmgr) {
      if (!support::CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
      compositor_ = support::CompositingManager::start(nested_->display_name(), why_not);
      ASSERT_TRUE(compositor_) << why_not;
    } else if (!picom_options(desktop).empty()) {
      if (!support::CompositingManager::installed(support::Compositor::Picom))
        GTEST_SKIP() << "picom is not installed (Debian package picom)";
      compositor_ = support::CompositingManager::start(nested_->display_name(), why_not, picom_options(desktop),
                                                       support::Compositor::Picom);
      ASSERT_TRUE(compositor_) << why_not;
    }
    key_.emplace(pair_test_client());
    start_unlocked();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return focused(); }, 20s)) << "the window manager did not focus Kelvane's new window";
    if (desktop == Desktop::KwinComposited) {
      ASSERT_TRUE(pump_until([&] { return support::CompositingManager::composites(agent_); }, 20s))
          << "kwin_x11 did not take up compositing the screen (no OpenGL here?)";
    }
  }

  // Whether Kelvane's window has the keyboard focus, as the App has heard.
  bool focused() { return (SDL_GetWindowFlags(app_->main_window->sdl()) & SDL_WINDOW_INPUT_FOCUS) != 0; }

  // Waits until the screen shows the watched card as Kelvane drew it: a compositing manager on a
  // busy machine paints a new frame late, and the owner looks at the card once it shows.
  void shows_plainly() {
    drawn();
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::AsDrawn; }, 20s))
        << "the screen never showed the card as Kelvane drew it";
  }

  std::unique_ptr<support::WindowManager> manager_;
  std::unique_ptr<support::CompositingManager> compositor_;
  std::optional<sign::SigningKey> key_;
};

// Under openbox (or a row's other window manager), the owner's ways around Kelvane's window:
// another program's window beside it that the owner clicks into, Kelvane's window in the corner,
// and a window kept above the others.
class UnderOpenbox : public UnderADesktop {
 protected:
  // The owner clicks into another window, which openbox focuses and raises; Kelvane's window has
  // lost the focus, as the App has heard, when this returns.
  void click_into(support::ManagedWindow const& other) {
    auto const [x, y] = other.middle();
    nested_->move_to(x, y);
    nested_->click();
    ASSERT_TRUE(pump_until([&] { return support::WindowManager::active_window(agent_) == other.id() && !focused(); }, 20s))
        << "openbox did not focus the window the owner clicked into";
    settle();
  }

  // Kelvane's window at its smallest in the top left corner of the screen, as the owner might
  // place it, so that another window has room beside it; what it shows is drawn when this returns.
  void kelvane_in_the_corner() {
    XMoveResizeWindow(agent_, kelvane(), 0, 0, MAIN_MIN_SIZE.width, MAIN_MIN_SIZE.height);
    XSync(agent_, False);
    ASSERT_TRUE(pump_until([&] { return app_->main_surface->size() == MAIN_MIN_SIZE; }, 20s))
        << "openbox did not give Kelvane's window the size asked for";
    drawn();
  }

  // Another program's window beside Kelvane's, its frame clear of Kelvane's frame.
  std::unique_ptr<support::ManagedWindow> window_beside_kelvane() {
    XRectangle const ours = support::WindowManager::screen_box(agent_, support::WindowManager::frame_of(agent_, kelvane()));
    int const x = ours.x + ours.width + 20;
    int const y = ours.y + 60;
    auto window = std::make_unique<support::ManagedWindow>(agent_, x, y, 200, 120, "Editor");
    EXPECT_TRUE(moved_until(window->id(), x, y, [&] { return !meets(window->frame_box(), ours); }))
        << "the window manager put the window over Kelvane's";
    return window;
  }

  // kwin places a new window itself, where it likes, and then takes a move the program asks for:
  // the program asks for the move until the window stands as `placed` says, whenever the window
  // manager placed it.
  template <class Placed>
  bool moved_until(::Window window, int x, int y, Placed&& placed) {
    return pump_until([&] {
      if (placed()) return true;
      XMoveWindow(agent_, window, x, y);
      XSync(agent_, False);
      return false;
    }, 20s);
  }

  // The window manager keeps the window above the others (_NET_WM_STATE_ABOVE), as a video player
  // asks to be.
  void keep_above(::Window window) {
    XEvent state{};
    state.xclient.type = ClientMessage;
    state.xclient.window = window;
    state.xclient.message_type = XInternAtom(agent_, "_NET_WM_STATE", False);
    state.xclient.format = 32;
    state.xclient.data.l[0] = 1;  // add
    state.xclient.data.l[1] = static_cast<long>(XInternAtom(agent_, "_NET_WM_STATE_ABOVE", False));
    state.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(agent_, DefaultRootWindow(agent_), False, SubstructureRedirectMask | SubstructureNotifyMask, &state);
    XSync(agent_, False);
  }

  static bool meets(XRectangle a, XRectangle b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  }
};

}  // namespace kelvane::main::apptest
