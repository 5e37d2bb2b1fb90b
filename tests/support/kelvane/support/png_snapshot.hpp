// Writes a pixel buffer (0x00RRGGBB, rows top to bottom) as an 8-bit RGB PNG, so drawing
// tests leave pictures a person can look at. Test code only.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kelvane::support {

// False when the file cannot be written or the buffer is smaller than width x height.
bool write_png(std::string const& path, std::span<uint32_t const> pixels, int32_t width, int32_t height);

}  // namespace kelvane::support
