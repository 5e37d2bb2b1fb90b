// The presenter puts each frame into the window itself, on the shell's own X connection, rather
// than through SDL2's window surface: SDL2 makes that surface's memory a System V segment of mode
// 0777, which any user of the machine can attach by the id /proc/sysvipc/shm lists and read the
// frame from, a password the owner has just shown included. Nothing here asks SDL2 for it, and so
// SDL2 makes none. The frame's memory is a private image instead (private_image.hpp), which the
// server reads the frame from; a server that does not take one is sent the pixels.
#include "kelvane/platform/shell/presenter.hpp"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "private_image.hpp"
#include "shell_state.hpp"

namespace kelvane::platform::shell {

struct Surface::Image {
  x11::Connection* connection = nullptr;
  ::Window window = None;
  PrivateImage drawn;  // the frame as the desktop draws it
  // The frame in the window's own pixel layout, when that is not ours (a 16-bit display, say):
  // converted at each present and sent over the connection.
  PrivateImage converted;
  uint32_t converted_format = SDL_PIXELFORMAT_UNKNOWN;
  XImage* view = nullptr;  // Xlib's description of what is sent, over drawn's or converted's pixels
  int depth = 0;
  bool shared = false;  // the server reads drawn's memory itself

  Image() = default;
  // The window's layout learned, the memory made and, where the server takes it, handed over.
  bool make(Shell::State& state, Size size);
  Image(Image const&) = delete;
  Image& operator=(Image const&) = delete;
  ~Image() {
    Display* const display = connection->display();
    if (view != nullptr) {
      view->data = nullptr;  // the memory is the private images'
      XDestroyImage(view);
    }
    free_private_image(display, drawn);
    free_private_image(display, converted);
    XFlush(display);
  }
};

namespace {

// Whether pixels in this layout are ours as they are: 32 bits, 0x00RRGGBB, this machine's order.
bool layout_is_ours(XImage const& image, Visual const& visual) {
  int const native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  return image.bits_per_pixel == 32 && image.byte_order == native && visual.red_mask == 0xFF0000 &&
         visual.green_mask == 0x00FF00 && visual.blue_mask == 0x0000FF;
}

// How many rows of the image one PutImage request carries: each band is one request of ours, so
// that the screen watch can count our drawings into the window (Xlib would split a larger image
// into requests of its own choosing).
int rows_per_request(Display* display, XImage const& view) {
  long const words = XExtendedMaxRequestSize(display) > 0 ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
  long const room = words * 4 - 64;  // less the request's own fields
  return static_cast<int>(std::clamp<long>(room / std::max(view.bytes_per_line, 1), 1, std::max(view.height, 1)));
}

}  // namespace

bool Surface::Image::make(Shell::State& state, Size size) {
  Display* const display = state.aux->display();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr) {
    (void)state.aux->sync_failed();  // the window is gone; its error is this call's
    return false;
  }
  depth = attributes.depth;
  auto const width = static_cast<unsigned>(size.width);
  auto const height = static_cast<unsigned>(size.height);
  view = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0, nullptr, width,
                      height, 32, 0);
  if (view == nullptr) return false;
  std::size_t const ours = static_cast<std::size_t>(width) * height * 4;
  if (!make_private_image(drawn, ours)) return false;
  if (layout_is_ours(*view, *attributes.visual)) {
    view->data = static_cast<char*>(drawn.address);
    if (!state.memory_by_descriptor) state.memory_by_descriptor = server_takes_memory(display);
    shared = *state.memory_by_descriptor && attach_for_reading(display, drawn);
  } else {
    Visual const& v = *attributes.visual;
    converted_format = SDL_MasksToPixelFormatEnum(view->bits_per_pixel, static_cast<uint32_t>(v.red_mask),
                                                  static_cast<uint32_t>(v.green_mask),
                                                  static_cast<uint32_t>(v.blue_mask), 0);
    if (converted_format == SDL_PIXELFORMAT_UNKNOWN ||
        !make_private_image(converted, static_cast<std::size_t>(view->bytes_per_line) * height))
      return false;
    view->data = static_cast<char*>(converted.address);
  }
  return !state.aux->sync_failed();
}

Surface::Surface(Shell& shell, uint64_t window) : shell_(&shell), window_(window) {}

Surface::Surface(Surface&& other) noexcept
    : shell_(std::exchange(other.shell_, nullptr)), window_(std::exchange(other.window_, 0)),
      image_(std::move(other.image_)), pixels_(std::exchange(other.pixels_, nullptr)),
      size_(std::exchange(other.size_, Size{})), reallocations_(other.reallocations_),
      presented_at_(other.presented_at_) {}

Surface& Surface::operator=(Surface&& other) noexcept {
  if (this != &other) {
    release();
    shell_ = std::exchange(other.shell_, nullptr);
    window_ = std::exchange(other.window_, 0);
    image_ = std::move(other.image_);
    pixels_ = std::exchange(other.pixels_, nullptr);
    size_ = std::exchange(other.size_, Size{});
    reallocations_ = other.reallocations_;
    presented_at_ = other.presented_at_;
  }
  return *this;
}

Surface::~Surface() { release(); }

void Surface::release() {
  image_.reset();
  pixels_ = nullptr;
  size_ = {};
}

std::expected<Surface, ShellError> create_surface(Window& window) {
  if (window.sdl() == nullptr || window.native_id() == 0 || !window.shell().state().aux)
    return std::unexpected(ShellError::NoDrawingSurface);
  return Surface(window.shell(), window.native_id());
}

std::expected<void, ShellError> resize_surface(Surface& surface, Size size) {
  if (surface.sized() && surface.size_ == size) return {};
  surface.release();
  if (surface.shell_ == nullptr || size.width <= 0 || size.height <= 0 || size.width > UINT16_MAX ||
      size.height > UINT16_MAX)
    return std::unexpected(ShellError::NoDrawingSurface);
  Shell::State& state = surface.shell_->state();
  auto image = std::make_unique<Surface::Image>();
  image->connection = state.aux.get();
  image->window = static_cast<::Window>(surface.window_);
  if (!image->make(state, size)) return std::unexpected(ShellError::NoDrawingSurface);
  surface.pixels_ = static_cast<uint32_t*>(image->drawn.address);
  surface.image_ = std::move(image);
  surface.size_ = size;
  ++surface.reallocations_;
  return {};
}

std::expected<void, ShellError> present(Surface& surface) {
  if (!surface.sized()) return std::unexpected(ShellError::NoDrawingSurface);
  Surface::Image& image = *surface.image_;
  Shell::State& state = surface.shell_->state();
  Display* const display = image.connection->display();
  Size const size = surface.size_;
  // A GC of its own for every frame, made with the server's defaults and freed right after: any
  // client may change a GC it names (a program finds ours by trying the ids of our connection), and
  // one that set a clip on a GC kept from frame to frame would leave its own drawing in our window
  // standing under every frame after; one that freed it would stop them all.
  GC const gc = XCreateGC(display, image.window, 0, nullptr);
  if (gc == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
  bool shown = false;
  // Attached anew when another client let the server go of it since the last frame.
  if (image.shared && attach_for_reading(display, image.drawn)) {
    drawing_into(state, image.window, 1);
    shown = put_from(display, image.drawn, image.window, XGContextFromGC(gc), size.width, size.height,
                     static_cast<uint8_t>(image.depth));
    drawn_into(state, image.window);
  }
  if (!shown) {
    if (image.converted_format != SDL_PIXELFORMAT_UNKNOWN &&
        SDL_ConvertPixels(size.width, size.height, SDL_PIXELFORMAT_RGB888, image.drawn.address, size.width * 4,
                          image.converted_format, image.converted.address, image.view->bytes_per_line) != 0) {
      XFreeGC(display, gc);
      return std::unexpected(ShellError::NoDrawingSurface);
    }
    int const rows = rows_per_request(display, *image.view);
    drawing_into(state, image.window, static_cast<uint32_t>((size.height + rows - 1) / rows));
    for (int top = 0; top < size.height; top += rows)
      XPutImage(display, image.window, gc, image.view, 0, top, 0, top, static_cast<unsigned>(size.width),
                static_cast<unsigned>(std::min(rows, size.height - top)));
    shown = !image.connection->sync_failed();
    drawn_into(state, image.window);
  }
  XFreeGC(display, gc);
  if (!shown) return std::unexpected(ShellError::NoDrawingSurface);
  surface.presented_at_ = std::chrono::steady_clock::now();
  return {};
}

}  // namespace kelvane::platform::shell
