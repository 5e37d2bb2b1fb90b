// The window in front and the program that owns it, and bringing a window to the front.
//
// Over X11: the window in front is the root window's _NET_ACTIVE_WINDOW (set by the window
// manager), its process the window's _NET_WM_PID. Both are what the owning client announced;
// X11 gives no way to check them, so they serve to recognise windows, never to trust them.
// Every call opens its own connection to the display named by DISPLAY and closes it again.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::screen {

// An X11 window id.
struct WindowHandle {
  uint64_t id = 0;
  bool operator==(WindowHandle const&) const = default;
};

struct WindowInfo {
  WindowHandle window;
  uint32_t process_id = 0;  // 0 when the window names no process
  // UTF-8; at most 511 UTF-16 units' worth, bad bytes and a split surrogate pair as U+FFFD;
  // empty when the window has no title.
  std::string title;
  std::string class_name;   // the class half of WM_CLASS; empty when not set
  bool operator==(WindowInfo const&) const = default;
};

inline constexpr std::string_view NOT_IN_FRONT = "the sign-in window is no longer in front. Nothing was typed.";
inline constexpr std::string_view NOT_IN_FRONT_FOR_TAB = "the sign-in window is no longer in front";
// How long a window manager gets to act on a request to bring a window to the front.
inline constexpr std::chrono::milliseconds FRONT_SETTLE_TIME{150};

// None when there is no display or no window in front.
std::optional<WindowInfo> foreground_window();

// The full path of the process's program, or none when it cannot be read (another user's
// process, a process that has gone, pid 0).
std::optional<std::string> process_image_path(uint32_t process_id);

// Whether the process is a remote-desktop client, whose window shows another machine as
// pixels only. False when the program's path cannot be read.
bool is_remote_control_window(uint32_t process_id);

// Asks the window manager to make the window the active one, waits FRONT_SETTLE_TIME, and
// succeeds when it is then in front; otherwise NOT_IN_FRONT.
[[nodiscard]] std::expected<void, std::string> bring_to_front(WindowHandle window);

}  // namespace kelvane::screen
