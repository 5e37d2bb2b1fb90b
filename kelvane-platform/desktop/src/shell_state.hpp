// What the shell keeps between calls, on the UI thread. Internal to the desktop shell.
#pragma once
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/x11.hpp"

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

// Who made each press in the normal windows, from XInput 2 device events on a connection of our
// own (input_origin.cpp). The selection names the slave devices one by one: a selection for all
// devices would take the core events SDL2 reads away from its connection.
struct InputOriginWatch {
  struct Press {
    Time time = 0;
    int type = 0;  // XI_ButtonPress or XI_KeyPress
    bool program = true;
  };
  std::unique_ptr<x11::Connection> x;
  int opcode = -1;  // XInput's major opcode; -1 without XInput 2, when every press is a program's
  std::vector<int> slaves;           // the devices selected on every watched window
  std::vector<int> program_devices;  // those of them that programs type and click through (XTEST)
  std::vector<::Window> windows;
  std::array<Press, 64> presses{};  // the latest, oldest overwritten first
  std::size_t next = 0;
  // The origin of the X event SDL2 read last: the SDL2 events made from it follow its raw copy
  // in the queue, and take this.
  InputOrigin current = InputOrigin::Program;
};

struct PopupState {
  WindowId id = 0;
  uint64_t native_id = 0;
  Size size;
  bool open = false;
};

struct Shell::State {
  std::unique_ptr<x11::Connection> aux;  // queries about other programs' windows; settings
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
};

// Reads the scale and theme again and queues ScaleChanged and ThemeChanged events for every
// window when they changed. `force` reads even when no change was announced.
void check_desktop_settings(Shell::State& state, bool force);
void start_settings_watch(Shell::State& state);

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

// The origin side of event translation (input_origin.cpp): the watch starts with the shell,
// watches each normal window, and gives the origin of each raw X11 event SDL2 reads.
void start_origin_watch(Shell::State& state);
void watch_origins_of(Shell::State& state, NativeWindow window);
void stop_watching_origins_of(Shell::State& state, ::Window window);
void take_origin_events(Shell::State& state);
InputOrigin origin_of(Shell::State& state, XEvent const& event);

// The popup side of event translation (popup.cpp): a raw X11 event seen while a popup is open,
// and whether an SDL2 event of a popup window should be dropped because the popup has closed.
void popup_saw_x_event(Shell::State& state, XEvent const& event);
bool popup_closed(Shell::State const& state, WindowId window);

}  // namespace kelvane::platform::shell
