#include "kelvane/desktop/icon.hpp"

#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/view/palette.hpp"

namespace kelvane::main {

ProgramIcon program_icon() {
  // Drawn twice, on black and on white: where the two differ the pixel is partly covered, and
  // the difference gives its coverage, so the tile's rounded edges blend into any tray.
  std::vector<uint32_t> on_black(ICON_SIZE * ICON_SIZE);
  std::vector<uint32_t> on_white(ICON_SIZE * ICON_SIZE);
  view::Palette const& p = view::palette(false);
  for (auto* pixels : {&on_black, &on_white}) {
    auto canvas = raster::Canvas::make(*pixels, ICON_SIZE, ICON_SIZE, 8);
    if (!canvas) return {};
    canvas->clear(pixels == &on_black ? 0x000000 : 0xFFFFFF);
    canvas->fill_round_rect({0, 0, 36, 36}, 9, p.accent);
    canvas->fill_round_rect({12, 7, 13, 13}, 6, p.on_accent);
    canvas->fill_round_rect({16, 13, 5, 14}, 2, p.on_accent);
  }
  ProgramIcon icon;
  icon.argb.resize(on_black.size());
  for (std::size_t i = 0; i < on_black.size(); ++i) {
    uint32_t const black = on_black[i];
    uint32_t const white = on_white[i];
    // Coverage a: white - black = (1 - a) x 255 in every channel; the colour is black / a.
    uint32_t const uncovered = ((white >> 8) & 0xFF) - ((black >> 8) & 0xFF);
    uint32_t const alpha = 255 - std::min<uint32_t>(uncovered, 255);
    if (alpha == 0) continue;
    uint32_t colour = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      uint32_t const c = std::min<uint32_t>(((black >> shift) & 0xFF) * 255 / alpha, 255);
      colour |= c << shift;
    }
    icon.argb[i] = (alpha << 24) | colour;
  }
  return icon;
}

}  // namespace kelvane::main
