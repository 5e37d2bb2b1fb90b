// Whether the screen shows what Kelvane drew. A program of the session can paint over our window
// without any window above it: the compositing manager's overlay window is not in the stacking
// order, and any client may take it and paint a decoy ("OK") over the whole screen, letting the
// clicks through to what lies below. What the owner sees is read back from the screen itself, the
// root window's pixels over the card, and compared with the frame we presented there. Under a
// compositing manager the root is the picture it paints, overlay included. The pixels come
// through shared memory where the server offers it: a tall card at 200 % is ten megabytes, which a
// plain GetImage takes a hundred milliseconds or more to bring over the socket.
//
// Rootless XWayland keeps no picture of the whole screen (a GetImage of the root fails there):
// the display is found unreadable once, and the other checks decide. A display that could be
// read back and no longer can refuses the press.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "kelvane/platform/shell/presenter.hpp"
#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

// How far a channel may differ and still be the same picture (a compositing manager may blend
// through a format of its own and round).
constexpr uint32_t CHANNEL_TOLERANCE = 2;

bool close_enough(uint32_t screen, uint32_t drawn) {
  if (((screen ^ drawn) & 0x00FFFFFFu) == 0) return true;
  for (int shift = 0; shift < 24; shift += 8) {
    int const a = static_cast<int>((screen >> shift) & 0xFFu);
    int const b = static_cast<int>((drawn >> shift) & 0xFFu);
    if (static_cast<uint32_t>(std::abs(a - b)) > CHANNEL_TOLERANCE) return false;
  }
  return true;
}

bool row_matches(uint32_t const* screen, uint32_t const* drawn, int32_t width) {
  if (std::memcmp(screen, drawn, static_cast<std::size_t>(width) * sizeof(uint32_t)) == 0) return true;
  for (int32_t col = 0; col < width; ++col)
    if (!close_enough(screen[col], drawn[col])) return false;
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

// A pixel's brightness as the eye weighs the channels, 0 to 255.
int luma(uint32_t pixel) {
  return static_cast<int>((2 * ((pixel >> 16) & 0xFFu) + 5 * ((pixel >> 8) & 0xFFu) + (pixel & 0xFFu)) / 8);
}

// Whether the screen shows the frame faded or dimmed, as a compositing manager shows a window it
// makes see-through or darker while it is not focused: every edge of the frame is on the screen,
// weakened by a factor the edges of a row share. A fade in progress may be caught with some rows
// painted at one step of it and some at another, or already whole, so the factor is a row's, not
// the card's. A picture of another program's lacks the frame's edges where it has none of its
// own, and is not taken for one.
bool looks_faded(XImage const& image, std::span<uint32_t const> frame, int32_t frame_width, PixelRect area) {
  constexpr int MIN_EDGE = 48;
  constexpr int BUCKETS = 40;           // factors 0 to 2 in steps of 0.05
  constexpr int WHOLE = 19;             // a factor of 0.95 or more: the row is not weakened
  constexpr uint32_t ROW_EDGES = 6;     // fewer edges say nothing of a row
  uint32_t rows = 0;
  uint32_t rows_sharing = 0;
  uint32_t rows_weakened = 0;
  uint32_t edges = 0;
  for (int32_t row = 0; row < area.height; row += 3) {
    auto const* screen = reinterpret_cast<uint32_t const*>(image.data + static_cast<std::ptrdiff_t>(row) * image.bytes_per_line);
    uint32_t const* drawn = frame.data() + static_cast<std::size_t>(area.y + row) * static_cast<std::size_t>(frame_width) +
                            static_cast<std::size_t>(area.x);
    std::array<uint32_t, BUCKETS> counts{};
    uint32_t row_edges = 0;
    for (int32_t col = 0; col + 1 < area.width; ++col) {
      int const drawn_edge = luma(drawn[col + 1]) - luma(drawn[col]);
      if (std::abs(drawn_edge) < MIN_EDGE) continue;
      int const screen_edge = luma(screen[col + 1]) - luma(screen[col]);
      int const bucket = screen_edge * BUCKETS / (2 * drawn_edge);
      ++row_edges;
      if (bucket >= 0 && bucket < BUCKETS) ++counts[static_cast<std::size_t>(bucket)];
    }
    if (row_edges < ROW_EDGES) continue;
    ++rows;
    edges += row_edges;
    // The factor most of the row's edges share, within a tenth; a fade weakens them and never
    // makes them stronger, and one that has gone under 0.15 leaves too little to tell.
    for (int bucket = 3; bucket + 1 < BUCKETS && bucket <= WHOLE + 1; ++bucket) {
      uint32_t const near = counts[static_cast<std::size_t>(bucket - 1)] + counts[static_cast<std::size_t>(bucket)] +
                            counts[static_cast<std::size_t>(bucket + 1)];
      if (static_cast<uint64_t>(near) * 10 < static_cast<uint64_t>(row_edges) * 7) continue;
      ++rows_sharing;
      if (bucket < WHOLE) ++rows_weakened;
      break;
    }
  }
  // Nearly every row shares a factor, and some are weakened.
  return edges >= 32 && rows_weakened > 0 && static_cast<uint64_t>(rows_sharing) * 10 >= static_cast<uint64_t>(rows) * 9;
}

// Whether a row of the screen is one of a frame presented a moment before.
bool row_of_recent_frame(uint32_t const* screen, int32_t width, std::size_t row_index,
                         std::span<ScreenWatch::Recent const> recent, std::vector<uint32_t>& scratch) {
  if (recent.empty()) return false;
  scratch.resize(static_cast<std::size_t>(width));
  for (int32_t col = 0; col < width; ++col) scratch[static_cast<std::size_t>(col)] = screen[col] & 0x00FFFFFFu;
  uint64_t const hash = row_hash(scratch);
  return std::ranges::any_of(recent, [&](ScreenWatch::Recent const& r) {
    return row_index < r.rows.size() && r.rows[row_index] == hash;
  });
}

}  // namespace

uint64_t row_hash(std::span<uint32_t const> row) { return XXH3_64bits(row.data(), row.size_bytes()); }

bool screen_readable(x11::Connection& c, ScreenReadback& r) {
  if (r.state == ScreenReadback::State::Unknown) r.state = learn_readable(c);
  return r.state == ScreenReadback::State::Readable;
}

Comparison compare_with_screen(x11::Connection& c, ScreenReadback& r, Surface const& surface, PixelRect area, int left,
                               int top, std::span<ScreenWatch::Recent const> recent, std::size_t first_row) {
  RootPixels pixels;
  if (!read_root(c, r, left + area.x, top + area.y, area.width, area.height, pixels) || !layout_fits(*pixels.image))
    return Comparison::Failed;
  XImage const& image = *pixels.image;
  std::span<uint32_t const> const frame = surface.pixels();
  int32_t const frame_width = surface.size().width;
  std::vector<uint32_t> scratch;
  for (int32_t row = 0; row < area.height; ++row) {
    auto const* screen = reinterpret_cast<uint32_t const*>(image.data + static_cast<std::ptrdiff_t>(row) * image.bytes_per_line);
    uint32_t const* drawn = frame.data() + static_cast<std::size_t>(area.y + row) * static_cast<std::size_t>(frame_width) +
                            static_cast<std::size_t>(area.x);
    if (row_matches(screen, drawn, area.width) || row_of_recent_frame(screen, area.width, first_row + static_cast<std::size_t>(row), recent, scratch))
      continue;
    return looks_faded(image, frame, frame_width, area) ? Comparison::DifferentFaded : Comparison::Different;
  }
  return Comparison::Same;
}


void release_shared_segment(x11::Connection& c, ScreenReadback& r) {
  free_private_image(c.display(), r.shm);
  r.copy = {};
}

}  // namespace kelvane::platform::shell
