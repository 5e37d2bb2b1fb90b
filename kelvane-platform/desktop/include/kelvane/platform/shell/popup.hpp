// Popup windows: a menu-like window of the program's own at a point of the screen, drawn by the
// desktop through a presenter surface like any window. While it is open it holds the pointer
// and the keyboard, so a click anywhere else or Escape closes it; the loop then reports
// PopupClosed for it. What the popup shows and what a click inside it means is the desktop's.
#pragma once
#include <expected>

#include "kelvane/platform/shell/placement.hpp"
#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::platform::shell {

// Opens a popup (a window the window manager does not manage) with its top-left corner at the
// point, of the physical size, in front and holding the pointer and keyboard. GrabFailed when
// another program holds them; the popup is then not shown.
[[nodiscard]] std::expected<Window, ShellError> open_popup(Shell& shell, Point at, Size size);

// Closes a popup the desktop is done with (a choice was made); it gives the pointer and
// keyboard back. Destroying the window does the same.
void close_popup(Window& popup);

// Whether the popup is still open: false once a click outside or Escape has closed it.
bool popup_is_open(Window const& popup);

}  // namespace kelvane::platform::shell
