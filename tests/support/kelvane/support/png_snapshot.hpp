// Writes a pixel buffer (0x00RRGGBB, rows top to bottom) as an 8-bit RGB PNG, so drawing
// tests leave pictures a person can look at, and reads one back for comparing with a committed
// picture. Test code only.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane::support {

// False when the file cannot be written or the buffer is smaller than width x height.
bool write_png(std::string const& path, std::span<uint32_t const> pixels, int32_t width, int32_t height);

// Reads an 8-bit RGB or RGBA PNG into 0x00RRGGBB pixels (alpha dropped); false when the file is
// missing, not a PNG, or of another bit depth or colour type.
bool read_png(std::string const& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height);

}  // namespace kelvane::support
