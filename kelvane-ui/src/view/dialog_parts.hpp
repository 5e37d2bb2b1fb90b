// What the main window's dialogs share: a row of buttons laid from the right, and the error
// line's block.
#pragma once
#include <cstdint>
#include <string_view>

#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view::dialog {

// A button 36 high whose right edge is `right`, as wide as its label in style 2 plus `pad`;
// returns its left edge, so the next one goes 12 to the left of it.
inline int32_t button_ending_at(Pass& pass, int32_t right, int32_t y, std::string_view label, ButtonStyle style,
                                Action action, int32_t pad = 32) {
  int32_t const bw = pass.pen.text_width(2, label) + pad;
  button(pass, Rect{right - bw, y, bw, 36}, label, style, action);
  return right - bw;
}

// The error line wrapped in style 1 to the content width: its height, 0 without one.
inline int32_t message_height(Pass& pass, int32_t c) {
  std::string_view const message = pass.ui.message.as_str();
  return message.empty() ? 0 : wrapped_text(pass.pen, 0, 0, c, 1, pass.palette.danger, message, false);
}

inline void draw_message(Pass& pass, int32_t x, int32_t y, int32_t c) {
  std::string_view const message = pass.ui.message.as_str();
  if (!message.empty()) wrapped_text(pass.pen, x, y, c, 1, pass.palette.danger, message, true);
}

}  // namespace kelvane::view::dialog
