// Typing into the window in front with synthesized keystrokes, only while that window is
// still in front.
//
// Over X11 the keystrokes go through the XTest extension. A character that no key of the
// current keyboard map gives (without AltGr) is typed by mapping it for the moment onto a key
// code that has nothing mapped, and that key code is emptied again before the call returns. A
// Caps Lock that is on is switched off for the typing and on again after it.
//
// The text passes through ordinary heap buffers on its way to the server (key code lists);
// typing is one of the two places where secrets may do so. These buffers are wiped anyway.
#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "kelvane/screen/window.hpp"

namespace kelvane::screen {

// How long applications get to read a changed keyboard map before it changes again. X11 has
// no way to know when they have; on a busy machine they can take well over 100 ms, and a key
// read with the map already restored types nothing, or the wrong character.
inline constexpr std::chrono::milliseconds KEY_MAP_SETTLE_TIME{250};

// Types the UTF-8 text when the window is in front, else NOT_IN_FRONT and nothing is sent.
// Line feeds and carriage returns type Return, tabs Tab.
[[nodiscard]] std::expected<void, std::string> type_text(WindowHandle window, std::string_view text);

// Ctrl+A (no check of the window in front for it), then type_text.
[[nodiscard]] std::expected<void, std::string> select_all_and_type(WindowHandle window, std::string_view text);

// Tab when the window is in front, else NOT_IN_FRONT_FOR_TAB and nothing is sent.
[[nodiscard]] std::expected<void, std::string> press_tab(WindowHandle window);

}  // namespace kelvane::screen
