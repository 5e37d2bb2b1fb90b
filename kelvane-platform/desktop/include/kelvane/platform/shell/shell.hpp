// The window shell: one per process, on the UI thread. It starts the window system (SDL2 over
// X11), creates the program's windows and carries out what the desktop asks of them: show,
// hide, restore, raise, move, resize, and the readings of size, scale and theme.
//
// Sizes come in two units. Logical units are what the desktop lays out in; physical pixels are
// what the screen has. X11 has one scale factor for the whole screen (see desktop_settings.hpp),
// and windows are created at their logical size times that factor, rounded. Every size and
// position a function here takes or gives is in physical pixels unless its name says logical.
//
// Everything here runs on the thread that opened the shell; only an EventProxy (events.hpp)
// may be used from other threads. Windows and surfaces must go before their shell.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

struct SDL_Window;

namespace kelvane::platform::shell {

enum class [[nodiscard]] ShellError : uint8_t {
  NoDisplay,         // no X display answers, or the window system would not start
  AlreadyOpen,       // a shell is open already; there is one per process
  WindowNotCreated,  // the window system refused the window
  NoDrawingSurface,  // the window's presenter or its pixel memory could not be made
  NotAvailable,      // X11 has no such thing (capture exclusion)
  GrabFailed,        // a popup could not take the pointer and the keyboard
};

// A short lower-case phrase for a log line.
std::string_view shell_error_text(ShellError error);

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(Size const&, Size const&) = default;
};

// Identifies a window in events; 0 names no window.
using WindowId = uint32_t;

enum class WindowRole : uint8_t {
  Normal,  // a program window: decorated and resizable unless asked otherwise, activated when shown
  Bar,     // the sign-in bar: never takes the focus (bar_window.hpp)
  Popup,   // a menu-like window of our own (popup.hpp)
};

// An image for a window or the tray icon: width x height pixels, 0xAARRGGBB, rows top first.
struct IconImage {
  int32_t width = 0;
  int32_t height = 0;
  std::span<uint32_t const> argb;
};

class Shell;

// A window of the shell. Destroying it closes the window.
class Window {
 public:
  Window(Window&& other) noexcept;
  Window& operator=(Window&& other) noexcept;
  Window(Window const&) = delete;
  Window& operator=(Window const&) = delete;
  ~Window();

  WindowId id() const { return id_; }
  // The X11 window id, for the desktop's own X11 work (the screen library's foreground check,
  // telling its own windows from another program's).
  uint64_t native_id() const { return native_id_; }
  WindowRole role() const { return role_; }

  // The shell's own access; not for the desktop.
  SDL_Window* sdl() const { return sdl_; }
  Shell& shell() const { return *shell_; }

 private:
  friend struct WindowFactory;
  Window(Shell& shell, SDL_Window* sdl, WindowId id, uint64_t native_id, WindowRole role)
      : shell_(&shell), sdl_(sdl), id_(id), native_id_(native_id), role_(role) {}
  void close();

  Shell* shell_ = nullptr;
  SDL_Window* sdl_ = nullptr;
  WindowId id_ = 0;
  uint64_t native_id_ = 0;
  WindowRole role_ = WindowRole::Normal;
};

class Shell {
 public:
  // Starts the window system on the display DISPLAY names. The scale factor and theme
  // overrides (desktop_settings.hpp) are read from the environment here, once.
  [[nodiscard]] static std::expected<std::unique_ptr<Shell>, ShellError> open();
  ~Shell();
  Shell(Shell const&) = delete;
  Shell& operator=(Shell const&) = delete;

  struct State;
  State& state() { return *state_; }
  State const& state() const { return *state_; }

 private:
  Shell();
  std::unique_ptr<State> state_;
};

struct WindowSpec {
  std::string_view title = {};
  Size logical_size = {};      // the inner (client) size
  Size logical_min_size = {};  // {0, 0} for none
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
};

[[nodiscard]] std::expected<Window, ShellError> create_window(Shell& shell, WindowSpec const& spec);

// Shows a hidden or minimised window. A normal window is activated; the bar is shown without
// taking the focus from the window that has it; a popup is shown by open_popup.
void show_window(Window& window);
void hide_window(Window& window);
// Asks the window manager to minimise the window (ICCCM's iconic state): it stays in the taskbar
// or dock. Without a window manager nothing changes.
void minimize_window(Window& window);
// Brings a minimised window back.
void restore_window(Window& window);
// Puts the window in front. A normal window asks the window manager to activate it; the bar is
// only raised above the others.
void raise_window(Window& window);
// The outer top-left corner, in the root window's coordinates.
void move_window(Window& window, int32_t x, int32_t y);
void set_client_size(Window& window, Size size);
Size client_size(Window const& window);
bool is_visible(Window const& window);
bool is_minimized(Window const& window);
// Whether the window has the keyboard focus.
bool has_focus(Window const& window);
void set_title(Window& window, std::string_view title);
void set_window_icon(Window& window, IconImage const& icon);

// The one scale factor of the screen, and whether the desktop's theme is dark, as last read
// (they are read again when the desktop announces a change; events.hpp reports it).
double scale_factor(Shell const& shell);
bool dark_theme(Shell const& shell);

// Keeping a window out of screen captures. X11 has no way to do it: any client may read any
// window's pixels. Asking for the exclusion answers NotAvailable and changes nothing; asking
// for no exclusion succeeds, since that is how every window already is.
[[nodiscard]] std::expected<void, ShellError> set_capture_exclusion(Window& window, bool exclude);

// Rounds a logical length to physical pixels at the given scale.
int32_t to_physical(int32_t logical, double scale);

}  // namespace kelvane::platform::shell
