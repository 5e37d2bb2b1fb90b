// Whether the screen shows what Kelvane drew. A program of the session can paint over our window
// without any window above it: the compositing manager's overlay window is not in the stacking
// order, and any client may take it and paint a decoy ("OK") over the whole screen, letting the
// clicks through to what lies below. What the owner sees is read back from the screen itself at
// the press, the root window's pixels over the card, and compared with the frame we presented
// there. Under a compositing manager the root is the picture it paints, overlay included. The
// pixels come through shared memory where the server offers it: a tall card at 200 % is ten
// megabytes, which a plain GetImage takes a hundred milliseconds or more to bring over the socket.
//
// Rootless XWayland keeps no picture of the whole screen (a GetImage of the root fails there):
// the display is found unreadable once, standard error says what that leaves unchecked, and the
// other checks decide. A display that could be read back and no longer can refuses the press.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kelvane/platform/shell/presenter.hpp"
#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

// How far a channel may differ and still be the same picture (a compositing manager may blend
// through a format of its own and round).
constexpr uint32_t CHANNEL_TOLERANCE = 2;
// A compositing manager paints a new frame of ours at its own next frame: a press this soon
// after we presented may find the screen still showing the one before, and is read again.
constexpr auto SETTLE = std::chrono::milliseconds(50);
constexpr auto READ_AGAIN_AFTER = std::chrono::milliseconds(4);

bool close_enough(uint32_t screen, uint32_t drawn) {
  if (((screen ^ drawn) & 0x00FFFFFFu) == 0) return true;
  for (int shift = 0; shift < 24; shift += 8) {
    int const a = static_cast<int>((screen >> shift) & 0xFFu);
    int const b = static_cast<int>((drawn >> shift) & 0xFFu);
    if (static_cast<uint32_t>(std::abs(a - b)) > CHANNEL_TOLERANCE) return false;
  }
  return true;
}

// Pixels as our frames hold them: 32 bits, 0x00RRGGBB, in this machine's byte order.
bool layout_fits(XImage const& image) {
  int const native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  return image.bits_per_pixel == 32 && image.byte_order == native && image.red_mask == 0xFF0000 &&
         image.green_mask == 0x00FF00 && image.blue_mask == 0x0000FF;
}

// Once per display: whether its root can be read back in our frames' layout.
ScreenReadback::State learn_readable(x11::Connection& c) {
  XImage* image = XGetImage(c.display(), c.root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
  (void)c.sync_failed();
  if (image == nullptr) return ScreenReadback::State::Unreadable;
  bool const fits = layout_fits(*image);
  XDestroyImage(image);
  return fits ? ScreenReadback::State::Readable : ScreenReadback::State::Unreadable;
}

enum class Reading : uint8_t { Same, Different, Failed };

// Memory shared with the server alone (private_image.hpp), attached for the server to write,
// and the copy a read takes of it; made anew when a bigger area is asked for. False when the
// server takes none (a display over the network, or one without MIT-SHM 1.2) or it cannot be had:
// never a System V segment, which a process of the same user could attach by its id and write the
// card's pixels into while a decoy stays on the screen.
bool shared_segment(x11::Connection& c, ScreenReadback& r, std::size_t bytes) {
  if (r.shm_failed) return false;
  if (r.shm.address != nullptr && r.shm.bytes >= bytes) return attach_for_writing(c.display(), r.shm);
  release_shared_segment(c, r);
  if (!server_takes_memory(c.display()) || !make_private_image(r.shm, bytes) ||
      !attach_for_writing(c.display(), r.shm)) {
    release_shared_segment(c, r);
    r.shm_failed = true;
    return false;
  }
  r.copy.assign(bytes / 4, 0);
  return true;
}

// The root's pixels over the box: through the shared memory, copied out while the server serves
// no other client (any client may name our segment and have the server write its own pixels
// there, the card's true ones while a decoy stays on the screen), else as the server's reply on
// our own connection. XCB keeps that reply as it came (Xlib's GetImage copies it again and took
// ten times as long).
struct RootPixels {
  XImage* image = nullptr;  // a description over the copy's or the reply's pixels
  xcb_get_image_reply_t* reply = nullptr;
  ~RootPixels() {
    if (image != nullptr) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    std::free(reply);
  }
};

bool read_root(x11::Connection& c, ScreenReadback& r, int32_t x, int32_t y, int32_t width, int32_t height,
               RootPixels& out) {
  Display* display = c.display();
  int const screen = DefaultScreen(display);
  std::size_t const bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  char* pixels = nullptr;
  std::size_t available = 0;
  if (shared_segment(c, r, bytes)) {
    if (!copy_through(display, r.shm, c.root(), x, y, width, height, r.copy.data())) return false;
    pixels = reinterpret_cast<char*>(r.copy.data());
    available = r.copy.size() * 4;
  } else {
    xcb_connection_t* const connection = XGetXCBConnection(display);
    out.reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(c.root()),
                      static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (out.reply == nullptr || out.reply->depth != DefaultDepth(display, screen)) return false;
    pixels = reinterpret_cast<char*>(xcb_get_image_data(out.reply));
    available = static_cast<std::size_t>(xcb_get_image_data_length(out.reply));
  }
  out.image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                           ZPixmap, 0, pixels, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  return out.image != nullptr &&
         static_cast<std::size_t>(out.image->bytes_per_line) * static_cast<std::size_t>(height) <= available;
}

// The root's pixels over the box against the frame's; the box lies inside both.
Reading compare(x11::Connection& c, ScreenReadback& r, std::span<uint32_t const> frame, int32_t frame_width,
                int32_t frame_x, int32_t frame_y, int32_t root_x, int32_t root_y, int32_t width, int32_t height) {
  RootPixels pixels;
  if (!read_root(c, r, root_x, root_y, width, height, pixels) || !layout_fits(*pixels.image)) return Reading::Failed;
  XImage const& image = *pixels.image;
  for (int32_t row = 0; row < height; ++row) {
    auto const* screen = reinterpret_cast<uint32_t const*>(image.data + static_cast<std::ptrdiff_t>(row) * image.bytes_per_line);
    uint32_t const* drawn = frame.data() + static_cast<std::size_t>(frame_y + row) * static_cast<std::size_t>(frame_width) +
                            static_cast<std::size_t>(frame_x);
    for (int32_t col = 0; col < width; ++col)
      if (!close_enough(screen[col], drawn[col])) return Reading::Different;
  }
  return Reading::Same;
}

}  // namespace

void release_shared_segment(x11::Connection& c, ScreenReadback& r) {
  free_private_image(c.display(), r.shm);
  r.copy = {};
}

bool screen_shows_frame(Shell& shell, Window const& window, Surface& surface, PixelRect area) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0 || !surface.sized()) return false;
  x11::Connection& c = *state.aux;
  ScreenReadback& readback = state.readback;
  if (readback.state == ScreenReadback::State::Unknown) readback.state = learn_readable(c);
  if (readback.state == ScreenReadback::State::Unreadable) {
    if (!readback.told) {
      readback.told = true;
      std::fprintf(stderr,
                   "kelvane: this display does not let Kelvane read the screen back (as rootless XWayland), so it "
                   "cannot see a program drawing over its window; its other checks still guard the buttons that "
                   "approve, pair and copy.\n");
    }
    return true;
  }

  // The area within the frame, then within the screen: what lies off the screen shows nothing.
  Size const size = surface.size();
  std::optional<PixelRect> const in_frame = clipped_to(area, size.width, size.height);
  if (!in_frame) return true;
  int left = 0;
  int top = 0;
  ::Window child = None;
  if (XTranslateCoordinates(c.display(), static_cast<::Window>(window.native_id()), c.root(), 0, 0, &left, &top,
                            &child) == 0)
    return false;
  Screen const* screen = DefaultScreenOfDisplay(c.display());
  std::optional<PixelRect> const on_screen =
      clipped_to(PixelRect{left + in_frame->x, top + in_frame->y, in_frame->width, in_frame->height},
                 WidthOfScreen(screen), HeightOfScreen(screen));
  if (!on_screen) return true;
  int32_t const sx0 = on_screen->x;
  int32_t const sy0 = on_screen->y;
  int32_t const sx1 = on_screen->x + on_screen->width;
  int32_t const sy1 = on_screen->y + on_screen->height;

  std::span<uint32_t const> const frame = surface.pixels();
  for (;;) {
    Reading const reading =
        compare(c, readback, frame, size.width, sx0 - left, sy0 - top, sx0, sy0, sx1 - sx0, sy1 - sy0);
    if (reading == Reading::Same) return true;
    if (reading == Reading::Failed) return false;
    if (std::chrono::steady_clock::now() - surface.presented_at() >= SETTLE) return false;
    std::this_thread::sleep_for(READ_AGAIN_AFTER);
  }
}

}  // namespace kelvane::platform::shell
