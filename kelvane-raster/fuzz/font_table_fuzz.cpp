// Any bytes either fail to open as a font table or open into one that text can be measured and
// drawn with, clipped at every edge, without reading or writing outside the buffers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kelvane/raster/canvas.hpp"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using kelvane::raster::Canvas;
  using kelvane::raster::FontTable;
  std::span<uint8_t const> const bytes(data, size);
  auto const table = FontTable::open(bytes);
  if (!table) return 0;
  // The input doubles as text, so odd UTF-8 meets odd tables.
  std::string_view const text(reinterpret_cast<char const*>(data), size < 64 ? size : 64);
  std::vector<uint32_t> pixels(48 * 24);
  for (int32_t scale : {4, 5, 6, 8}) {
    auto canvas = Canvas::make(pixels, 48, 24, scale, *table).value();
    for (uint8_t style = 0; style < 10; ++style) {
      canvas.text_clipped(-7, -9, style, 0x123456, text, 30);
      canvas.text(20, 10, style, 0xABCDEF, "Kelvane \xE2\x80\xA6 ?");
      canvas.text_width(style, text);
    }
  }
  return 0;
}
