// Anti-aliased shapes: the filled rounded rectangle (with alpha), its outline and the two-colour
// ring. Coverage is the number of 4 x 4 sub-samples inside the shape, tested in eighths of a
// pixel against squared radii so no square root is taken. Only pixels in the corner bands are
// sampled; interior runs are stored or blended directly.
#include <algorithm>

#include "kelvane/raster/canvas.hpp"
#include "runs.hpp"

namespace kelvane::raster {
namespace {

// Larger radii are drawn as this one, so squared sample distances (up to 2 x (8r + 8)^2) stay
// well inside 64 bits. No window comes near 67 million device pixels.
constexpr int64_t MAX_DEVICE_RADIUS = int64_t{1} << 26;
constexpr int FULL = 16;

// A device box with its corner radius; the corner centres lie r inside each edge.
struct RoundedBox {
  int64_t x0, y0, x1, y1, r;
};

RoundedBox rounded_box(DeviceBox b, int64_t radius) {
  int64_t r = std::min({(b.x1 - b.x0) / 2, (b.y1 - b.y0) / 2, radius, MAX_DEVICE_RADIUS});
  return RoundedBox{b.x0, b.y0, b.x1, b.y1, std::max<int64_t>(r, 0)};
}

// The part of a device area inside a clip entry; empty() when nothing is left.
struct Area {
  int32_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Area clip_area(int64_t x0, int64_t y0, int64_t x1, int64_t y1, ClipEntry clip) {
  int64_t const ax0 = std::max<int64_t>(x0, clip.x0), ay0 = std::max<int64_t>(y0, clip.y0);
  int64_t const ax1 = std::min<int64_t>(x1, clip.x1), ay1 = std::min<int64_t>(y1, clip.y1);
  if (ax0 >= ax1 || ay0 >= ay1) return Area{0, 0, 0, 0};
  // A non-empty overlap lies within the clip entry, hence within 32 bits.
  return Area{static_cast<int32_t>(ax0), static_cast<int32_t>(ay0), static_cast<int32_t>(ax1),
              static_cast<int32_t>(ay1)};
}

// Squared distances of the four sample rows (or columns) of pixel p from centre c, in eighths.
struct SampleSquares {
  uint64_t v[4];
};
SampleSquares sample_squares(int64_t p, int64_t c) {
  SampleSquares out{};
  for (int k = 0; k < 4; ++k) {
    int64_t const d = 8 * (p - c) + 2 * k + 1;
    out.v[k] = static_cast<uint64_t>(d * d);
  }
  return out;
}

// Samples with lo <= dx^2 + dy^2 <= hi.
int count_samples(SampleSquares const& dx, SampleSquares const& dy, uint64_t lo, uint64_t hi) {
  int count = 0;
  for (uint64_t y2 : dy.v)
    for (uint64_t x2 : dx.v) {
      uint64_t const d = x2 + y2;
      count += (d >= lo && d <= hi) ? 1 : 0;
    }
  return count;
}

// The corner rule for a pixel inside the box: 16 outside the corner bands, otherwise the
// samples inside the corner's circle.
int corner_coverage(RoundedBox const& b, int64_t x, int64_t y) {
  int64_t cy;
  if (y < b.y0 + b.r) cy = b.y0 + b.r;
  else if (y >= b.y1 - b.r) cy = b.y1 - b.r;
  else return FULL;
  int64_t cx;
  if (x < b.x0 + b.r) cx = b.x0 + b.r;
  else if (x < b.x1 - b.r) return FULL;
  else cx = b.x1 - b.r;
  uint64_t const r8 = static_cast<uint64_t>(8 * b.r);
  return count_samples(sample_squares(x, cx), sample_squares(y, cy), 0, r8 * r8);
}

bool inside(RoundedBox const& b, int64_t x, int64_t y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; }

// Blend weight for c of 16 samples at full opacity.
constexpr uint32_t weight(int c) { return static_cast<uint32_t>(c * 255) >> 4; }

void put_covered(uint32_t& pixel, int c, uint32_t colour) {
  if (c <= 0) return;
  pixel = c == FULL ? colour : blend(pixel, colour, weight(c));
}

// A fully covered run [from, to) of a row at alpha (not 0): stored when opaque, else blended.
void fill_span(uint32_t* line, int64_t from, int64_t to, uint32_t colour, uint8_t alpha) {
  if (from >= to) return;
  if (alpha == 255) fill_pixels(line + from, static_cast<std::size_t>(to - from), colour);
  else blend_run(line + from, static_cast<std::size_t>(to - from), colour, alpha);
}

}  // namespace

void Canvas::veil_with_card(Rect r, uint32_t colour, uint8_t alpha, Rect card, int32_t card_radius,
                            uint32_t card_colour) {
  RoundedBox const veil = rounded_box(device_box(r, scale_), 0);
  Area const area = clip_area(veil.x0, veil.y0, veil.x1, veil.y1, clip_[depth_]);
  if (alpha != 0 && !area.empty()) {
    RoundedBox const c = rounded_box(device_box(card, scale_), dev(card_radius));
    for (int32_t y = area.y0; y < area.y1; ++y) {
      uint32_t* line = row(y);
      // The part of the row the card covers whole (its corner columns aside) is left out.
      int64_t skip_from = area.x1, skip_to = area.x1;
      if (y >= c.y0 && y < c.y1) {
        int64_t const corner = y < c.y0 + c.r || y >= c.y1 - c.r ? c.r : 0;
        skip_from = std::clamp<int64_t>(c.x0 + corner, area.x0, area.x1);
        skip_to = std::clamp<int64_t>(c.x1 - corner, skip_from, area.x1);
      }
      fill_span(line, area.x0, skip_from, colour, alpha);
      fill_span(line, skip_to, area.x1, colour, alpha);
    }
  }
  fill_round_rect(card, card_radius, card_colour);
}

void Canvas::fill_round_rect_alpha(Rect r, int32_t radius, uint32_t colour, uint8_t alpha) {
  if (alpha == 0) return;
  RoundedBox const b = rounded_box(device_box(r, scale_), dev(radius));
  Area const area = clip_area(b.x0, b.y0, b.x1, b.y1, clip_[depth_]);
  if (area.empty()) return;

  auto put = [&](uint32_t& pixel, int c) {
    uint32_t const ca = static_cast<uint32_t>(c) * alpha;
    if (ca == 0) return;
    pixel = ca == 4080 ? colour : blend(pixel, colour, ca >> 4);
  };
  auto fill_run = [&](uint32_t* line, int64_t from, int64_t to) { fill_span(line, from, to, colour, alpha); };

  for (int32_t y = area.y0; y < area.y1; ++y) {
    uint32_t* line = row(y);
    bool const in_band = y < b.y0 + b.r || y >= b.y1 - b.r;
    if (!in_band) {
      fill_run(line, area.x0, area.x1);
      continue;
    }
    int64_t const left_end = std::min<int64_t>(area.x1, b.x0 + b.r);
    int64_t const right_start = std::max<int64_t>(area.x0, b.x1 - b.r);
    for (int64_t x = area.x0; x < left_end; ++x) put(line[x], corner_coverage(b, x, y));
    fill_run(line, std::max<int64_t>(area.x0, b.x0 + b.r), std::min<int64_t>(area.x1, b.x1 - b.r));
    for (int64_t x = right_start; x < area.x1; ++x) put(line[x], corner_coverage(b, x, y));
  }
}

void Canvas::stroke_round_rect(Rect r, int32_t radius, int32_t line_width, uint32_t colour) {
  RoundedBox const outer = rounded_box(device_box(r, scale_), dev(radius));
  Area const area = clip_area(outer.x0, outer.y0, outer.x1, outer.y1, clip_[depth_]);
  if (area.empty()) return;
  int64_t const lw = std::max<int64_t>(1, dev(line_width));
  RoundedBox const inner{outer.x0 + lw, outer.y0 + lw, outer.x1 - lw, outer.y1 - lw,
                         std::max<int64_t>(0, outer.r - lw)};

  for (int32_t y = area.y0; y < area.y1; ++y) {
    uint32_t* line = row(y);
    // Where both shapes cover a pixel fully, E - F is 0 and the pixel is left alone.
    int64_t skip_from = 0, skip_to = 0;
    if (y >= inner.y0 && y < inner.y1) {
      bool const inner_band = y < inner.y0 + inner.r || y >= inner.y1 - inner.r;
      bool const outer_band = y < outer.y0 + outer.r || y >= outer.y1 - outer.r;
      skip_from = std::max(inner_band ? inner.x0 + inner.r : inner.x0, outer_band ? outer.x0 + outer.r : outer.x0);
      skip_to = std::min(inner_band ? inner.x1 - inner.r : inner.x1, outer_band ? outer.x1 - outer.r : outer.x1);
    }
    for (int64_t x = area.x0; x < area.x1; ++x) {
      if (x >= skip_from && x < skip_to) {
        x = skip_to - 1;
        continue;
      }
      int const e = corner_coverage(outer, x, y);
      int const f = inside(inner, x, y) ? corner_coverage(inner, x, y) : 0;
      put_covered(line[x], e - f, colour);
    }
  }
}

void Canvas::ring(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, uint32_t per_mille,
                  uint32_t colour_done, uint32_t colour_rest) {
  int64_t const centre_x = dev(cx);
  int64_t const centre_y = dev(cy);
  int64_t const ro = std::min(dev(radius), MAX_DEVICE_RADIUS);
  int64_t const t = std::max<int64_t>(1, dev(thickness));
  int64_t const ri = std::max<int64_t>(0, ro - t);
  int64_t const threshold = int64_t{std::min<uint32_t>(per_mille, 1000)} * 5760 / 1000;

  Area const area = clip_area(centre_x - ro, centre_y - ro, centre_x + ro, centre_y + ro, clip_[depth_]);
  if (area.empty()) return;
  uint64_t const lo = static_cast<uint64_t>(8 * ri) * static_cast<uint64_t>(8 * ri);
  uint64_t const hi = static_cast<uint64_t>(8 * ro) * static_cast<uint64_t>(8 * ro);

  for (int32_t y = area.y0; y < area.y1; ++y) {
    uint32_t* line = row(y);
    SampleSquares const dy = sample_squares(y, centre_y);
    int64_t const py = 2 * (y - centre_y) + 1;
    for (int32_t x = area.x0; x < area.x1; ++x) {
      int const count = count_samples(sample_squares(x, centre_x), dy, lo, hi);
      if (count == 0) continue;
      // The angle at the pixel's centre, clockwise from 12 o'clock, in sixteenths of a degree;
      // doubled coordinates are odd, so neither is ever 0.
      int64_t const px = 2 * (x - centre_x) + 1;
      int64_t const ax = px < 0 ? -px : px;
      int64_t const ay = py < 0 ? -py : py;
      int64_t from_vertical = ax > ay ? 1440 - ATAN_TABLE[static_cast<std::size_t>((64 * ay + ax / 2) / ax)]
                                      : ATAN_TABLE[static_cast<std::size_t>((64 * ax + ay / 2) / ay)];
      int64_t angle;
      if (px > 0) angle = py < 0 ? from_vertical : 2880 - from_vertical;
      else angle = py > 0 ? from_vertical + 2880 : 5760 - from_vertical;
      put_covered(line[x], count, angle < threshold ? colour_done : colour_rest);
    }
  }
}

}  // namespace kelvane::raster
