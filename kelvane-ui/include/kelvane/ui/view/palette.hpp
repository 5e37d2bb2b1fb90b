// The colours every screen, overlay and the sign-in bar draw with: fourteen roles, one light
// and one dark set, chosen once per drawing pass. Only the monogram tiles use fixed colours of
// their own.
#pragma once
#include <cstdint>

#include "kelvane/records/prefs.hpp"

namespace kelvane::view {

struct Palette {
  uint32_t background;      // the whole window
  uint32_t surface;         // cards, dialogs, menus, editable fields, the chosen grant chip
  uint32_t subtle;          // secondary buttons, the grant tray, a hovered menu row, empty bars
  uint32_t border;          // 1-unit outlines, dividers, the menu's shadow
  uint32_t text;            // main text, the toast's pill, hover veils at low alpha
  uint32_t text_secondary;  // explanations, labels, captions
  uint32_t accent;          // primary buttons, links, the mark, selection highlight
  uint32_t on_accent;       // text on primary and danger buttons, the mark's inner shapes
  uint32_t success;
  uint32_t warning;
  uint32_t danger;
  uint32_t focus;           // the focused field's outline and the caret
  uint32_t scrim;           // the veil behind an overlay card
  uint8_t scrim_alpha;

  friend bool operator==(Palette const&, Palette const&) = default;
};

inline constexpr Palette LIGHT_PALETTE{0xF7F8FA, 0xFFFFFF, 0xEEF1F5, 0xD9DEE6, 0x12151B, 0x5A6372, 0x2F5BEA,
                                       0xFFFFFF, 0x1E8E4E, 0xB26B00, 0xC62828, 0x2F5BEA, 0x12151B, 96};
inline constexpr Palette DARK_PALETTE{0x0F1115, 0x171A21, 0x1F232C, 0x2C313C, 0xE8EBF0, 0x9AA3B2, 0x7C9BFF,
                                      0x0F1115, 0x4CC38A, 0xF0B54A, 0xFF6B6B, 0x7C9BFF, 0x000000, 150};

constexpr Palette const& palette(bool dark) { return dark ? DARK_PALETTE : LIGHT_PALETTE; }

// Dark when the owner chose Dark, or chose System and the system is dark (bit 0 of its flag).
constexpr bool dark_appearance(ui::Appearance appearance, uint8_t system_dark) {
  return appearance == ui::Appearance::Dark || (appearance == ui::Appearance::System && (system_dark & 1) != 0);
}

}  // namespace kelvane::view
