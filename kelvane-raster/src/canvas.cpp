// The Canvas itself: making one over a buffer, clearing it, the clip stack, and Rect helpers.
#include "kelvane/raster/canvas.hpp"

#include <algorithm>
#include <limits>

#include "runs.hpp"

namespace kelvane::raster {
namespace {

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

Rect Rect::inset(Rect r, int32_t n) {
  return Rect{saturate(int64_t{r.x} + n), saturate(int64_t{r.y} + n),
              saturate(std::max<int64_t>(int64_t{r.w} - 2 * int64_t{n}, 0)),
              saturate(std::max<int64_t>(int64_t{r.h} - 2 * int64_t{n}, 0))};
}

Rect Rect::intersect(Rect a, Rect b) {
  int64_t const x = std::max(a.x, b.x);
  int64_t const y = std::max(a.y, b.y);
  int64_t const right = std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  int64_t const bottom = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  return Rect{static_cast<int32_t>(x), static_cast<int32_t>(y), saturate(std::max<int64_t>(right - x, 0)),
              saturate(std::max<int64_t>(bottom - y, 0))};
}

std::expected<Canvas, CoreError> Canvas::make(std::span<uint32_t> pixels, int32_t width, int32_t height,
                                              int32_t scale, FontTable const& font) {
  // Only the scales the font table has faces for; every later division by the scale relies
  // on this check.
  if (scale != 4 && scale != 5 && scale != 6 && scale != 8) return std::unexpected(CoreError::BadInput);
  if (width < 0 || height < 0) return std::unexpected(CoreError::BadInput);
  uint64_t const len = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
  if (pixels.size() < len) return std::unexpected(CoreError::BadInput);

  Canvas canvas;
  canvas.pixels_ = pixels.data();
  canvas.len_ = len;
  canvas.clip_.fill(ClipEntry{0, 0, width, height});
  canvas.depth_ = 0;
  canvas.width_ = width;
  canvas.height_ = height;
  canvas.scale_ = scale;
  canvas.font_ = font;
  return canvas;
}

void Canvas::clear(uint32_t colour) { fill_pixels(pixels_, static_cast<std::size_t>(len_), colour); }

void Canvas::push_clip(Rect r) {
  if (depth_ == CLIP_DEPTH - 1) return;
  DeviceBox const b = device_box(r, scale_);
  ClipEntry const cur = clip_[depth_];
  // A bound far outside the canvas saturates, which keeps the entry empty as it should be.
  clip_[depth_ + 1] = ClipEntry{saturate(std::max<int64_t>(cur.x0, b.x0)), saturate(std::max<int64_t>(cur.y0, b.y0)),
                                saturate(std::min<int64_t>(cur.x1, b.x1)), saturate(std::min<int64_t>(cur.y1, b.y1))};
  ++depth_;
}

void Canvas::pop_clip() {
  if (depth_ > 0) --depth_;
}

}  // namespace kelvane::raster
