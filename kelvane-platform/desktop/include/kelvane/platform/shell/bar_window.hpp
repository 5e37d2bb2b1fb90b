// The sign-in bar's window: a small window that stays above the others, is not in the task
// bar, and never takes the keyboard focus, so the window it fills keeps it. And the readings
// that place it: another window's rectangle, the monitors, the desktop's work area.
//
// The window manager is told all of this in the standard hints: WM_HINTS with input False and
// no WM_TAKE_FOCUS protocol (a window that never takes the focus), _NET_WM_WINDOW_TYPE
// notification (utility for window managers that do not know it), _NET_WM_STATE above, skip
// task bar and skip pager, _NET_WM_USER_TIME 0 (do not activate it when it is mapped), and no
// decorations. Showing it maps it directly, never through a request to activate it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvane/platform/shell/placement.hpp"
#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::platform::shell {

// A hidden, undecorated, fixed-size bar window of the logical size.
[[nodiscard]] std::expected<Window, ShellError> create_bar_window(Shell& shell, std::string_view title,
                                                                  Size logical_size);

// The outer rectangle (with the window manager's frame, when it announces one) of any top-level
// window, in root coordinates; none when the window is gone or is not a window.
std::optional<Rect> window_rect(Shell& shell, uint64_t native_window);

// The monitors as the window system reports them, the primary one first.
std::vector<Rect> monitors(Shell& shell);

// The desktop's work area for the current desktop (_NET_WORKAREA); none when the window
// manager does not publish one.
std::optional<Rect> desktop_work_area(Shell& shell);

// Moves the bar (its current size, physical width x height given for the placement) next to
// the target window and shows it without activating it, above the others. False, and the bar
// left as it was, when the target's rectangle cannot be read.
bool show_bar_near(Shell& shell, Window& bar, uint64_t target, int32_t width, int32_t height);

// Moves the bar to the top of the primary monitor's work area, centred, and shows it there
// without activating it.
void show_bar_on_primary(Shell& shell, Window& bar, int32_t width);

}  // namespace kelvane::platform::shell
