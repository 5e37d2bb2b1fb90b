#include "kelvane/platform/shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane::platform::shell {

namespace {

constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// Window rectangles come from other programs and may hold any values; the arithmetic is done
// in 64 bits and only the answer is brought back into range.
int32_t clamp32(int64_t value) { return static_cast<int32_t>(std::clamp(value, I32_MIN, I32_MAX)); }

int64_t overlap_area(Rect a, Rect b) {
  int64_t const w = std::min<int64_t>(a.right, b.right) - std::max<int64_t>(a.left, b.left);
  int64_t const h = std::min<int64_t>(a.bottom, b.bottom) - std::max<int64_t>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
int64_t distance2(Rect a, Rect b) {
  int64_t const dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  int64_t const dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  // Each is below 2^33, so the sum of squares stays far inside 64 bits.
  return dx * dx + dy * dy;
}

Rect work_part(Rect monitor, std::optional<Rect> desktop_work_area) {
  if (!desktop_work_area || overlap_area(monitor, *desktop_work_area) == 0) return monitor;
  Rect const w = *desktop_work_area;
  return {std::max(monitor.left, w.left), std::max(monitor.top, w.top), std::min(monitor.right, w.right),
          std::min(monitor.bottom, w.bottom)};
}

}  // namespace

int32_t to_i32_saturating(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(I32_MIN)) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(I32_MAX)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

std::optional<Rect> monitor_work_area(std::span<Rect const> monitors, std::optional<Rect> desktop_work_area,
                                      Rect window) {
  if (monitors.empty()) return std::nullopt;
  std::size_t best = 0;
  int64_t best_area = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    int64_t const area = overlap_area(monitors[i], window);
    if (area > best_area) best = i, best_area = area;
  }
  if (best_area == 0) {
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      int64_t const d = distance2(monitors[i], window);
      if (d < best_distance) best = i, best_distance = d;
    }
  }
  return work_part(monitors[best], desktop_work_area);
}

std::optional<Rect> primary_work_area(std::span<Rect const> monitors, std::optional<Rect> desktop_work_area) {
  if (monitors.empty()) return std::nullopt;
  return work_part(monitors.front(), desktop_work_area);
}

Point place_bar_near(Rect target, std::optional<Rect> work_area, std::optional<Rect> primary_work, int32_t width,
                     int32_t height) {
  if (!work_area) return place_bar_on_primary(primary_work, width);
  Rect const work = *work_area;
  int64_t const w = width;
  int64_t const h = height;
  int64_t y = int64_t{target.top} - h - BAR_GAP;
  if (y < work.top) {
    if (int64_t{target.bottom} + h + BAR_GAP <= work.bottom)
      y = int64_t{target.bottom} + BAR_GAP;
    else
      y = std::max<int64_t>(target.top, work.top) + BAR_GAP;
  }
  // Division in C++ truncates toward zero, as the placement asks.
  int64_t x = int64_t{target.left} + (int64_t{target.right} - target.left - w) / 2;
  x = std::min<int64_t>(x, int64_t{work.right} - w);
  x = std::max<int64_t>(x, work.left);
  y = std::min<int64_t>(y, int64_t{work.bottom} - h);
  y = std::max<int64_t>(y, work.top);
  return {clamp32(x), clamp32(y)};
}

Point place_bar_on_primary(std::optional<Rect> primary_work, int32_t width) {
  int64_t left = 0;
  int64_t right = FALLBACK_SCREEN_WIDTH;
  int64_t y = BAR_TOP_OFFSET;
  if (primary_work) {
    left = primary_work->left;
    right = primary_work->right;
    y = int64_t{primary_work->top} + BAR_TOP_OFFSET;
  }
  int64_t x = left + (right - width - left) / 2;
  x = std::max(x, left);
  return {clamp32(x), clamp32(y)};
}

Point place_popup(Point at, int32_t width, int32_t height, std::optional<Rect> work_area) {
  int64_t x = at.x;
  int64_t y = int64_t{at.y} - height;
  if (work_area) {
    x = std::min<int64_t>(x, int64_t{work_area->right} - width);
    x = std::max<int64_t>(x, work_area->left);
    y = std::min<int64_t>(y, int64_t{work_area->bottom} - height);
    y = std::max<int64_t>(y, work_area->top);
  }
  return {clamp32(x), clamp32(y)};
}

}  // namespace kelvane::platform::shell
