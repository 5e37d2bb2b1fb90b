// kelvane-screenshot [--drawn] <file.png>: writes what the X display in DISPLAY shows, the whole
// screen, as a PNG. `make run` uses it to let a person on a machine without a display watch the
// program it runs inside its own X server. With --drawn it writes nothing while the screen is
// one colour (a new X server's black, a window not drawn yet) and exits with 3, so the first
// picture kept is one of the window. With --probe it only tells, by its exit code, whether the
// display answers.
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

// Whether every pixel has the first one's colour.
bool one_colour(std::vector<unsigned char> const& rgb) {
  for (std::size_t at = 3; at + 2 < rgb.size(); at += 3)
    if (rgb[at] != rgb[0] || rgb[at + 1] != rgb[1] || rgb[at + 2] != rgb[2]) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool const drawn = argc == 3 && std::string(argv[1]) == "--drawn";
  if (argc != 2 && !drawn) {
    std::fputs("usage: kelvane-screenshot [--drawn] <file.png> | --probe\n", stderr);
    return 2;
  }
  char const* const path = argv[argc - 1];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (std::string(path) != "--probe") std::fputs("kelvane-screenshot: no display\n", stderr);
    return 1;
  }
  if (!drawn && std::string(path) == "--probe") {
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
  if (drawn && one_colour(rgb)) return 3;
  return write_png(path, rgb, attributes.width, attributes.height) ? 0 : 1;
}
