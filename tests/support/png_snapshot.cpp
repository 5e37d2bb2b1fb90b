#include "kelvane/support/png_snapshot.hpp"

#include <png.h>

#include <cstdio>
#include <vector>

namespace kelvane::support {

bool write_png(std::string const& path, std::span<uint32_t const> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::vector<png_byte> line(static_cast<std::size_t>(width) * 3);
  if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        uint32_t const p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        line[3 * static_cast<std::size_t>(x)] = static_cast<png_byte>(p >> 16);
        line[3 * static_cast<std::size_t>(x) + 1] = static_cast<png_byte>(p >> 8);
        line[3 * static_cast<std::size_t>(x) + 2] = static_cast<png_byte>(p);
      }
      png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace kelvane::support
