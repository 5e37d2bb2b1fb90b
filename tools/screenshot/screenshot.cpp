// kelvane-screenshot <file.png>: writes what the X display in DISPLAY shows, the whole screen,
// as a PNG. `make run` uses it to let a person on a machine without a display watch the
// program it runs inside its own X server. With --probe it only tells, by its exit code,
// whether the display answers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool write_png(char const* path, std::vector<unsigned char> const& rgb, int width, int height) {
  // Written beside the target and renamed over it, so a viewer never reads half a picture.
  std::string const temp = std::string(path) + ".part";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && std::rename(temp.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kelvane-screenshot <file.png> | --probe\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (std::string(argv[1]) != "--probe") std::fputs("kelvane-screenshot: no display\n", stderr);
    return 1;
  }
  if (std::string(argv[1]) == "--probe") {
    XCloseDisplay(display);
    return 0;
  }
  Window const root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    std::fputs("kelvane-screenshot: the screen could not be read\n", stderr);
    return 1;
  }
  std::vector<unsigned char> rgb(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height) * 3);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      unsigned long const pixel = XGetPixel(image, x, y);
      unsigned char* out = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(attributes.width) + static_cast<std::size_t>(x)) * 3];
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
    }
  XDestroyImage(image);
  XCloseDisplay(display);
  return write_png(argv[1], rgb, attributes.width, attributes.height) ? 0 : 1;
}
