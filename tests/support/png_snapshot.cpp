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
    // Committed golden pictures are written this way too: the smallest files are worth the time.
    png_set_compression_level(png, 9);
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

bool read_png(std::string const& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::vector<png_byte> line;
  if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 const w = png_get_image_width(png, info);
    png_uint_32 const h = png_get_image_height(png, info);
    int const type = png_get_color_type(png, info);
    int const channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGBA ? 4 : 0;
    if (png_get_bit_depth(png, info) == 8 && channels != 0 && w > 0 && h > 0 && w <= 1U << 15 && h <= 1U << 15) {
      width = static_cast<int32_t>(w);
      height = static_cast<int32_t>(h);
      pixels.assign(static_cast<std::size_t>(w) * h, 0);
      line.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(channels));
      for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, line.data(), nullptr);
        for (png_uint_32 x = 0; x < w; ++x) {
          png_byte const* p = &line[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels)];
          pixels[static_cast<std::size_t>(y) * w + x] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        }
      }
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

}  // namespace kelvane::support
