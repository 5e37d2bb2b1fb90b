#include "kelvane/platform/shell/popup.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

PopupState* find(Shell::State& state, WindowId id) {
  auto it = std::ranges::find(state.popups, id, &PopupState::id);
  return it == state.popups.end() ? nullptr : &*it;
}

void let_go(PopupState& popup) {
  popup.open = false;
  SDL_Window* sdl = SDL_GetWindowFromID(popup.id);
  NativeWindow native = native_of(sdl);
  if (native.display != nullptr) {
    XUngrabPointer(native.display, CurrentTime);
    XUngrabKeyboard(native.display, CurrentTime);
    XFlush(native.display);
  }
  if (sdl != nullptr) SDL_HideWindow(sdl);
}

// A grab is refused while another client still holds the pointer, for instance until the
// button of the click that asked for the menu is released; a short retry covers that.
bool grab(NativeWindow const& popup) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int const pointer =
        XGrabPointer(popup.display, popup.window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess) {
      if (XGrabKeyboard(popup.display, popup.window, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
        return true;
      XUngrabPointer(popup.display, CurrentTime);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::expected<Window, ShellError> open_popup(Shell& shell, Point at, Size size) {
  auto popup =
      make_window(shell, "", size, SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR,
                  WindowRole::Popup);
  if (!popup) return popup;
  move_window(*popup, at.x, at.y);
  SDL_ShowWindow(popup->sdl());
  NativeWindow native = native_of(popup->sdl());
  // A window the window manager does not manage gets the focus only from its program; the
  // keyboard grab sends the keys here, the focus makes SDL2 count them as this window's.
  XSetInputFocus(native.display, native.window, RevertToPointerRoot, CurrentTime);
  if (!grab(native)) return std::unexpected(ShellError::GrabFailed);
  Shell::State& state = shell.state();
  if (PopupState* p = find(state, popup->id())) p->open = true;
  return popup;
}

void close_popup(Window& popup) {
  Shell::State& state = popup.shell().state();
  if (PopupState* p = find(state, popup.id()); p != nullptr && p->open) let_go(*p);
}

bool popup_is_open(Window const& popup) {
  PopupState const* p = find(popup.shell().state(), popup.id());
  return p != nullptr && p->open;
}

bool popup_closed(Shell::State const& state, WindowId window) {
  auto it = std::ranges::find(state.popups, window, &PopupState::id);
  return it != state.popups.end() && !it->open;
}

void popup_saw_x_event(Shell::State& state, XEvent const& event) {
  for (PopupState& popup : state.popups) {
    if (!popup.open) continue;
    bool dismiss = false;
    if (event.type == ButtonPress) {
      XButtonEvent const& b = event.xbutton;
      bool const inside = b.window == popup.native_id && b.x >= 0 && b.y >= 0 && b.x < popup.size.width &&
                          b.y < popup.size.height;
      dismiss = !inside;
    } else if (event.type == KeyPress) {
      XKeyEvent key = event.xkey;
      dismiss = XLookupKeysym(&key, 0) == XK_Escape;
    }
    if (!dismiss) continue;
    let_go(popup);
    Event closed;
    closed.kind = EventKind::PopupClosed;
    closed.window = popup.id;
    state.pending.push_back(std::move(closed));
  }
}

}  // namespace kelvane::platform::shell
