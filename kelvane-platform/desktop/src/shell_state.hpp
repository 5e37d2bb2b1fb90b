// What the shell keeps between calls, on the UI thread. Internal to the desktop shell.
#pragma once
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/presenter.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/x11.hpp"
#include "private_image.hpp"
#include "screen_watch/record_stream.hpp"
#include "screen_watch/screen_pointer.hpp"
#include "screen_watch/server_time.hpp"
#include "screen_watch/run_interruptions_state.hpp"
#include "screen_watch/record_watch_state.hpp"
#include "input_origin_state.hpp"
#include "screen_watch/window_cover_state.hpp"
#include "window_shape_state.hpp"
#include "screen_watch/screen_watch_state.hpp"

struct xcb_connection_t;

namespace kelvane::platform::shell {

struct EventProxy::Shared {
  std::mutex mutex;
  bool ended = false;           // guarded by mutex
  uint32_t user_event_type = 0;
};

// The desktop's settings as the aux connection watches them: the resource database on the
// root window (scale) and the XSETTINGS manager's window (theme).
struct SettingsWatch {
  Atom resource_manager = None;
  Atom xsettings_selection = None;
  Atom xsettings_property = None;
  Atom manager = None;
  ::Window xsettings_owner = None;
  std::chrono::steady_clock::time_point last_check{};
};

struct PopupState {
  WindowId id = 0;
  uint64_t native_id = 0;
  Size size;
  bool open = false;
};

struct Shell::State {
  std::unique_ptr<x11::Connection> aux;  // queries about other programs' windows; settings
  std::vector<int> sdl_sockets;          // SDL2's connections, watched for the server closing them
  double scale = 1.0;
  bool dark = false;
  SettingsWatch settings;
  std::shared_ptr<EventProxy::Shared> proxy;
  uint32_t repaint_event_type = 0;
  std::deque<Event> pending;            // translated, not yet handed out
  std::vector<WindowId> windows;        // normal and bar windows, told of scale and theme changes
  std::vector<WindowId> repaint_asked;  // a RepaintRequest of each is in SDL's queue
  std::vector<PopupState> popups;
  InputOriginWatch origins;
  OtherWindows others;
  ScreenReadback readback;
  ScreenWatch watch;
  ShapeWatch shapes;
  // Whether the aux connection's server takes memory by descriptor (private_image.hpp), once
  // a surface has asked.
  std::optional<bool> memory_by_descriptor;
};

// Reads the scale and theme again and queues ScaleChanged and ThemeChanged events for every
// window when they changed. `force` reads even when no change was announced.
void check_desktop_settings(Shell::State& state, bool force);
void start_settings_watch(Shell::State& state);

// From any thread: the window's frame is to be presented again, as after a lost present (the
// loop hands out a RepaintRequest that says the window lost its pixels). Nothing once the loop
// has ended.
void post_present_again(EventProxy::Shared& proxy, uint32_t repaint_event_type, WindowId id);

// Registers a window with the shell's lists and takes it off again.
void add_window(Shell::State& state, WindowId id, WindowRole role, uint64_t native_id, Size size);
void remove_window(Shell::State& state, WindowId id);

// Creates a hidden window with SDL2's flags and registers it; one that cannot be reached as an
// X11 window is refused.
std::expected<Window, ShellError> make_window(Shell& shell, std::string_view title, Size size, uint32_t flags,
                                              WindowRole role);

// SDL2's own connection and the X11 id of one of its windows.
struct NativeWindow {
  Display* display = nullptr;
  ::Window window = None;
};
NativeWindow native_of(SDL_Window* window);

// The popup side of event translation (popup.cpp): a raw X11 event seen while a popup is open,
// and whether an SDL2 event of a popup window should be dropped because the popup has closed.
void popup_saw_x_event(Shell::State& state, XEvent const& event);
bool popup_closed(Shell::State const& state, WindowId window);

}  // namespace kelvane::platform::shell
