// Whether the screen shows what Kelvane drew. A program of the session can paint over our window
// without any window above it: the compositing manager's overlay window is not in the stacking
// order, and any client may take it and paint a decoy ("OK") over the whole screen, letting the
// clicks through to what lies below. What the owner sees is read back from the screen itself, the
// root window's pixels over the card, and compared with the frame we presented there. Under a
// compositing manager the root is the picture it paints, overlay included.
//
// The pixels come as the server's replies on our own connection, which no other client can write.
// Memory shared with the server would spare the socket, but the server writes into whichever
// segment any client names, so it could be ours only within a grab of the server, attached and
// detached there at every reading; the server then maps it anew each time and takes a fault on
// every page it writes, which costs it more than sending the pixels (a card 1200 x 2160 came in
// about 35 ms that way, and comes in about 5 ms over the socket).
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
#include <memory>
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

// A pixel's brightness as the eye weighs the channels, 0 to 255.
int luma(uint32_t pixel) {
  return static_cast<int>((2 * ((pixel >> 16) & 0xFFu) + 5 * ((pixel >> 8) & 0xFFu) + (pixel & 0xFFu)) / 8);
}

// The frame's pixels over a part, row after row.
struct Rows {
  uint32_t const* first = nullptr;
  std::size_t stride = 0;
  uint32_t const* row(int32_t at) const { return first + static_cast<std::size_t>(at) * stride; }
};

// The frames of ours the screen may show over a part: the one presented last first, then those
// presented a moment before whose pixels are kept.
using Frames = std::vector<Rows>;

uint32_t const* screen_row(char const* pixels, int32_t stride, int32_t at) {
  return reinterpret_cast<uint32_t const*>(pixels + static_cast<std::ptrdiff_t>(at) * stride);
}

// Whether the screen shows a frame of ours faded, as a compositing manager shows a window it
// makes see-through while it is not focused: every edge of the frame is on the screen, weakened by
// a factor the edges of a row share. A fade in progress may be caught with some rows painted at
// one step of it and some at another, or already whole, and of a frame presented a moment before,
// so the factor and the frame are a row's, not the card's. A picture of another program's lacks
// the frame's edges where it has none of its own, and is not taken for one (a veil blended over the
// card has them, and is told apart by who could fade it).
bool looks_faded(char const* pixels, int32_t stride, Frames const& frames, PixelRect area) {
  constexpr int MIN_EDGE = 48;
  constexpr int BUCKETS = 40;           // factors 0 to 2 in steps of 0.05
  constexpr int WHOLE = 19;             // a factor of 0.95 or more: the row is not weakened
  constexpr uint32_t ROW_EDGES = 6;     // fewer edges say nothing of a row
  uint32_t rows = 0;
  uint32_t rows_sharing = 0;
  uint32_t rows_weakened = 0;
  uint32_t edges = 0;
  for (int32_t row = 0; row < area.height; row += 3) {
    uint32_t const* screen = screen_row(pixels, stride, row);
    bool told = false;
    bool sharing = false;
    bool weakened = false;
    uint32_t most_edges = 0;
    for (Rows const& frame : frames) {
      uint32_t const* drawn = frame.row(row);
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
      told = true;
      most_edges = std::max(most_edges, row_edges);
      // The factor most of the row's edges share, within a tenth; a fade weakens them and never
      // makes them stronger, and one that has gone under 0.15 leaves too little to tell.
      for (int bucket = 3; bucket + 1 < BUCKETS && bucket <= WHOLE + 1; ++bucket) {
        uint32_t const near = counts[static_cast<std::size_t>(bucket - 1)] + counts[static_cast<std::size_t>(bucket)] +
                              counts[static_cast<std::size_t>(bucket + 1)];
        if (static_cast<uint64_t>(near) * 10 < static_cast<uint64_t>(row_edges) * 7) continue;
        sharing = true;
        weakened = bucket < WHOLE;
        break;
      }
      if (sharing) break;
    }
    if (!told) continue;
    ++rows;
    edges += most_edges;
    if (sharing) ++rows_sharing;
    if (weakened) ++rows_weakened;
  }
  // Nearly every row shares a factor, and some are weakened.
  return edges >= 32 && rows_weakened > 0 && static_cast<uint64_t>(rows_sharing) * 10 >= static_cast<uint64_t>(rows) * 9;
}

// The sums of a row's bright channels on the screen and in a frame, which say by what factor the
// screen darkens it.
struct Brightness {
  int64_t screen = 0;
  int64_t drawn = 0;
};

constexpr int64_t BRIGHT = 96;  // channels this bright say the factor clearly

Brightness brightness(uint32_t const* screen, uint32_t const* drawn, int32_t width) {
  Brightness b;
  for (int32_t col = 0; col < width; ++col)
    for (int shift = 0; shift < 24; shift += 8) {
      int64_t const d = (drawn[col] >> shift) & 0xFFu;
      if (d < BRIGHT) continue;
      b.drawn += d;
      b.screen += (screen[col] >> shift) & 0xFFu;
    }
  return b;
}

// Whether every channel of the screen's row is the frame's times the factor (screen / drawn),
// within rounding: the channel drawn d is rounded to e = floor((d * screen + drawn / 2) / drawn)
// and may show from e - TOLERANCE to e + TOLERANCE, which is said here without a division (every
// reading of a dimmed card asks it of each channel).
bool row_darkened(uint32_t const* screen, uint32_t const* drawn, int32_t width, Brightness factor) {
  constexpr int64_t TOLERANCE = 3;
  // e >= s - T  <=>  d * screen + drawn / 2 - s * drawn >= -T * drawn, and
  // e <= s + T  <=>  d * screen + drawn / 2 - s * drawn < (T + 1) * drawn.
  int64_t const lowest = -TOLERANCE * factor.drawn;
  int64_t const highest = (TOLERANCE + 1) * factor.drawn;
  for (int32_t col = 0; col < width; ++col)
    for (int shift = 0; shift < 24; shift += 8) {
      int64_t const scaled = int64_t{(drawn[col] >> shift) & 0xFFu} * factor.screen + factor.drawn / 2 -
                             int64_t{(screen[col] >> shift) & 0xFFu} * factor.drawn;
      if (scaled < lowest || scaled >= highest) return false;
    }
  return true;
}

// The first of the frames whose row the screen's row shows whole, or darkened by the factor; none
// where it shows none of them so.
std::optional<std::size_t> frame_shown(uint32_t const* screen, Frames const& frames, int32_t row, int32_t width,
                                       std::optional<Brightness> factor) {
  for (std::size_t f = 0; f < frames.size(); ++f)
    if (row_matches(screen, frames[f].row(row), width) ||
        (factor && row_darkened(screen, frames[f].row(row), width, *factor)))
      return f;
  return std::nullopt;
}

// Keeps one row as found: its pixels on the screen, and the row of the frame they show.
void keep_row(DimmedBefore& kept, char const* pixels, int32_t stride, Rows const& frame, int32_t row) {
  auto const width = static_cast<std::size_t>(kept.area.width);
  std::size_t const at = static_cast<std::size_t>(row) * width;
  std::memcpy(kept.screen.data() + at, screen_row(pixels, stride, row), width * sizeof(uint32_t));
  std::memcpy(kept.drawn.data() + at, frame.row(row), width * sizeof(uint32_t));
}

// Keeps what a reading found dimmed: the factor, and every row as found (`shown`, the index of the
// frame each row shows).
void keep_dimmed(DimmedBefore& kept, char const* pixels, int32_t stride, Frames const& frames, PixelRect area,
                 Brightness factor, std::span<std::size_t const> shown) {
  std::size_t const size = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height);
  kept.area = area;
  kept.screen_sum = factor.screen;
  kept.drawn_sum = factor.drawn;
  kept.screen.resize(size);
  kept.drawn.resize(size);
  for (int32_t row = 0; row < area.height; ++row)
    keep_row(kept, pixels, stride, frames[shown[static_cast<std::size_t>(row)]], row);
}

// Whether the screen still shows the card as the reading before found it dimmed: every row either
// has the pixels it had then over a row of a frame the screen may still show, or shows such a row
// whole or darkened by the factor found then. Only the rows that changed are compared channel by
// channel. Where any row is neither, the whole card is looked at anew.
bool dimmed_as_before(char const* pixels, int32_t stride, Frames const& frames, PixelRect area, DimmedBefore& kept) {
  if (kept.drawn_sum == 0 || kept.area != area) return false;
  auto const width = static_cast<std::size_t>(area.width);
  std::size_t const row_bytes = width * sizeof(uint32_t);
  Brightness const factor{kept.screen_sum, kept.drawn_sum};
  std::vector<std::optional<std::size_t>> shown_anew(static_cast<std::size_t>(area.height));
  for (int32_t row = 0; row < area.height; ++row) {
    uint32_t const* screen = screen_row(pixels, stride, row);
    std::size_t const at = static_cast<std::size_t>(row) * width;
    bool const same_pixels = std::memcmp(screen, kept.screen.data() + at, row_bytes) == 0;
    if (same_pixels && std::ranges::any_of(frames, [&](Rows const& f) {
          return std::memcmp(f.row(row), kept.drawn.data() + at, row_bytes) == 0;
        }))
      continue;
    shown_anew[static_cast<std::size_t>(row)] = frame_shown(screen, frames, row, area.width, factor);
    if (!shown_anew[static_cast<std::size_t>(row)]) return false;
  }
  for (int32_t row = 0; row < area.height; ++row)
    if (auto const& shown = shown_anew[static_cast<std::size_t>(row)]) keep_row(kept, pixels, stride, frames[*shown], row);
  return true;
}

// Whether the screen shows frames of ours made darker by one factor and nothing else, as a desktop
// dims the windows not in use by laying black over them: every row is a row of a frame of ours,
// the one presented last or one a moment before, either whole or with every channel of every
// pixel times that one factor, within rounding. A compositing manager that is dimming the window
// or ceasing to may be caught with some rows painted either way. Nothing of what lies under the
// window, nor of a picture of another program's, shows through such a card: it reads as Kelvane
// drew it, only darker. A factor under one half would leave the card too dark to read, and is not
// taken. What was found is kept in `kept`, where given.
bool looks_dimmed(char const* pixels, int32_t stride, Frames const& frames, PixelRect area, DimmedBefore* kept) {
  constexpr int64_t ROW_BRIGHT = 8;  // a row with fewer bright channels says nothing of the factor
  auto const rows = static_cast<std::size_t>(area.height);
  std::vector<std::optional<std::size_t>> whole(rows);
  Brightness card;
  for (int32_t row = 0; row < area.height; ++row) {
    uint32_t const* screen = screen_row(pixels, stride, row);
    whole[static_cast<std::size_t>(row)] = frame_shown(screen, frames, row, area.width, std::nullopt);
    if (whole[static_cast<std::size_t>(row)]) continue;
    // The row's own factor, against the first frame it is a darkened row of.
    for (Rows const& frame : frames) {
      Brightness const b = brightness(screen, frame.row(row), area.width);
      if (b.drawn < ROW_BRIGHT * BRIGHT || !row_darkened(screen, frame.row(row), area.width, b)) continue;
      card.screen += b.screen;
      card.drawn += b.drawn;
      break;
    }
  }
  // At least a few hundred bright channels, and a factor from one half to not quite one.
  if (card.drawn < 300 * BRIGHT || card.screen * 2 < card.drawn || card.screen * 100 > card.drawn * 99) return false;
  std::vector<std::size_t> shown(rows);
  for (int32_t row = 0; row < area.height; ++row) {
    auto const r = static_cast<std::size_t>(row);
    if (whole[r]) {
      shown[r] = *whole[r];
      continue;
    }
    auto const darkened = frame_shown(screen_row(pixels, stride, row), frames, row, area.width, card);
    if (!darkened) return false;
    shown[r] = *darkened;
  }
  if (kept != nullptr) keep_dimmed(*kept, pixels, stride, frames, area, card, shown);
  return true;
}

// Whether a row of the screen is one of a frame presented a moment before.
bool row_of_recent_frame(uint32_t const* screen, int32_t width, std::size_t row_index,
                         std::span<ScreenWatch::Recent const> recent, std::vector<uint32_t>& scratch) {
  if (recent.empty()) return false;
  scratch.resize(static_cast<std::size_t>(width));
  for (int32_t col = 0; col < width; ++col) scratch[static_cast<std::size_t>(col)] = screen[col] & 0x00FFFFFFu;
  uint64_t const hash = row_hash(scratch);
  return std::ranges::any_of(recent, [&](ScreenWatch::Recent const& r) {
    return r.rows != nullptr && row_index < r.rows->size() && (*r.rows)[row_index] == hash;
  });
}

// Same when every row of the screen is the frame's, or one of a frame presented a moment before.
Comparison compare_rows(char const* pixels, int32_t stride, Rows const& frame, PixelRect area,
                        std::span<ScreenWatch::Recent const> recent, std::size_t first_row) {
  std::vector<uint32_t> scratch;
  for (int32_t row = 0; row < area.height; ++row) {
    uint32_t const* screen = screen_row(pixels, stride, row);
    if (row_matches(screen, frame.row(row), area.width) ||
        row_of_recent_frame(screen, area.width, first_row + static_cast<std::size_t>(row), recent, scratch))
      continue;
    return Comparison::Different;
  }
  return Comparison::Same;
}

// What a screen that is not the frame shows instead: rows of our frames, some of them dimmed, are
// still ours (the hashes of frames presented a moment before match only rows shown exactly).
Comparison closer_look(char const* pixels, int32_t stride, Frames const& frames, PixelRect area, DimmedBefore* kept) {
  if (kept != nullptr && dimmed_as_before(pixels, stride, frames, area, *kept)) return Comparison::Dimmed;
  if (looks_dimmed(pixels, stride, frames, area, kept)) return Comparison::Dimmed;
  return looks_faded(pixels, stride, frames, area) ? Comparison::DifferentFaded : Comparison::Different;
}

// The frame presented last over a part, then the recent frames whose pixels are kept over it
// (`offset`: where the part's pixels begin in each, part after part).
Frames frames_over(PartFrame const& part, std::size_t offset, std::span<ScreenWatch::Recent const> recent) {
  Frames frames{Rows{part.pixels, part.stride}};
  for (ScreenWatch::Recent const& r : recent) {
    std::size_t const pixels = static_cast<std::size_t>(part.area.width) * static_cast<std::size_t>(part.area.height);
    if (r.pixels == nullptr || r.pixels->size() < offset + pixels) continue;
    uint32_t const* first = r.pixels->data() + offset;
    if (first != part.pixels) frames.push_back(Rows{first, static_cast<std::size_t>(part.area.width)});
  }
  return frames;
}

}  // namespace

uint64_t row_hash(std::span<uint32_t const> row) { return XXH3_64bits(row.data(), row.size_bytes()); }

bool screen_readable(x11::Connection& c, ScreenReadback& r) {
  if (r.state == ScreenReadback::State::Unknown) r.state = learn_readable(c);
  return r.state == ScreenReadback::State::Readable;
}

Reading read_parts(x11::Connection& c, std::span<PartFrame const> parts, int left, int top,
                   std::span<ScreenWatch::Recent const> recent, std::optional<uint32_t> servertime) {
  Reading reading;
  reading.parts.assign(parts.size(), Comparison::Failed);
  std::size_t total = 0;
  for (PartFrame const& p : parts)
    total += static_cast<std::size_t>(p.area.width) * static_cast<std::size_t>(p.area.height) * 4;
  if (parts.empty() || total == 0) return reading;
  Display* display = c.display();
  xcb_connection_t* const connection = XGetXCBConnection(display);
  int const screen = DefaultScreen(display);
  std::vector<std::size_t> first_rows;
  std::vector<std::size_t> offsets;  // in the recent frames' pixels
  for (std::size_t i = 0, row = 0, offset = 0; i < parts.size(); ++i) {
    first_rows.push_back(row);
    offsets.push_back(offset);
    row += static_cast<std::size_t>(parts[i].area.height);
    offset += static_cast<std::size_t>(parts[i].area.width) * static_cast<std::size_t>(parts[i].area.height);
  }
  reading.asked = std::chrono::steady_clock::now();
  // The parts and the server's time at one moment: every request from the grab to its end goes
  // out in one write, before any answer is waited for, so the server holds itself for this client
  // only while it carries them out and lets go with the last of them, whether or not this process
  // still runs then (the replies wait in the server's buffer for a process that is stopped). XCB
  // keeps each reply as it came (Xlib's GetImage copies it again).
  xcb_grab_server(connection);
  std::vector<xcb_get_image_cookie_t> cookies;
  for (PartFrame const& p : parts)
    cookies.push_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(c.root()),
                                    static_cast<int16_t>(left + p.area.x), static_cast<int16_t>(top + p.area.y),
                                    static_cast<uint16_t>(p.area.width), static_cast<uint16_t>(p.area.height), ~0u));
  std::optional<uint32_t> const time_asked =
      servertime ? std::optional(ask_server_time(connection, *servertime)) : std::nullopt;
  xcb_ungrab_server(connection);
  xcb_flush(connection);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    x11::Reply<xcb_get_image_reply_t> const reply(xcb_get_image_reply(connection, cookies[i], nullptr));
    PixelRect const& a = parts[i].area;
    std::size_t const bytes = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 4;
    if (reply == nullptr || reply->depth != DefaultDepth(display, screen) ||
        static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
      continue;
    auto const* pixels = reinterpret_cast<char const*>(xcb_get_image_data(reply.get()));
    Rows const frame{parts[i].pixels, parts[i].stride};
    reading.parts[i] = compare_rows(pixels, a.width * 4, frame, a, recent, first_rows[i]);
    if (reading.parts[i] != Comparison::Same)
      reading.parts[i] =
          closer_look(pixels, a.width * 4, frames_over(parts[i], offsets[i], recent), a, parts[i].dimmed_before);
  }
  if (time_asked) reading.at = server_time_answer(connection, *time_asked);
  return reading;
}

Seen judged(x11::Connection& c, ::Window ours, PixelRect area, Comparison comparison, bool focus_ours,
            Time focus_since, Time at) {
  // A compositing manager fades a window for a while after it takes the focus.
  constexpr int32_t FADE_SETTLES_MS = 1000;
  switch (comparison) {
    case Comparison::Same:
    case Comparison::Dimmed: return Seen::AsDrawn;
    case Comparison::Failed: return Seen::Unreadable;
    case Comparison::DifferentFaded:
    case Comparison::Different: break;
  }
  // Only a window that lies over the area itself: one beside it (a program's window of one pixel
  // next to the card) explains nothing of what the area shows, and the owner is told of a drawing.
  if (window_over(c, ours, area)) return Seen::WindowOver;
  if (comparison == Comparison::DifferentFaded) {
    // Only a compositing manager fades a window, and only one not in use: with the window in use,
    // or with no compositing manager, a weakened card is a veil a program laid over it.
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(c.display()));
    bool const composited = XGetSelectionOwner(c.display(), c.atom(name)) != None;
    if (composited && (!focus_ours || ms_between(focus_since, at) < FADE_SETTLES_MS)) return Seen::Faded;
  }
  return Seen::DrawnOver;
}

}  // namespace kelvane::platform::shell
