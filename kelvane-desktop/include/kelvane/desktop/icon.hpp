// The program's icon: the mark of the interface (the accent tile with its two inner shapes),
// drawn with the renderer for the window and the tray icon.
#pragma once
#include <cstdint>
#include <vector>

#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::main {

inline constexpr int32_t ICON_SIZE = 72;

struct ProgramIcon {
  std::vector<uint32_t> argb;  // ICON_SIZE x ICON_SIZE, 0xAARRGGBB, outside the tile transparent

  platform::shell::IconImage image() const { return {ICON_SIZE, ICON_SIZE, argb}; }
};

ProgramIcon program_icon();

}  // namespace kelvane::main
