// Where the sign-in bar and a popup go: pure functions over rectangles in physical pixels of
// the root window, so every rule is a row in a table.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace kelvane::platform::shell {

// Right and bottom are one past the last pixel.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(Rect const&, Rect const&) = default;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(Point const&, Point const&) = default;
};

// The gap between the bar and its target window, and the bar's distance from the top of the
// work area when it has no target.
inline constexpr int32_t BAR_GAP = 6;
inline constexpr int32_t BAR_TOP_OFFSET = 12;
// The primary monitor that is assumed when none can be read.
inline constexpr int32_t FALLBACK_SCREEN_WIDTH = 1280;

// A double as a 32-bit integer: truncated toward zero, saturating at the ends of the range,
// NaN giving 0.
int32_t to_i32_saturating(double value);

// The work area of the monitor a window is on: among the monitors, the one the window overlaps
// most (the first of equals), or, overlapping none, the nearest; that monitor's part of the
// desktop's work area, or the whole monitor when the work area misses it. None without
// monitors.
std::optional<Rect> monitor_work_area(std::span<Rect const> monitors, std::optional<Rect> desktop_work_area,
                                      Rect window);

// The primary monitor's work area: the first monitor, cut to the desktop's work area as above.
std::optional<Rect> primary_work_area(std::span<Rect const> monitors, std::optional<Rect> desktop_work_area);

// The bar's top-left corner next to a target window: above it when there is room in the work
// area, else below it, else inside it near its top; centred over it; always inside the work
// area. Without a work area, the top of the primary monitor (bar_on_primary).
Point place_bar_near(Rect target, std::optional<Rect> work_area, std::optional<Rect> primary_work, int32_t width,
                     int32_t height);

// The bar's top-left corner with no target: centred at the top of the primary monitor's work
// area, or of a 1280-pixel screen when there is none.
Point place_bar_on_primary(std::optional<Rect> primary_work, int32_t width);

// A popup menu opened at a point (a click): its bottom-left corner at the point, moved inside
// the work area when it would leave it.
Point place_popup(Point at, int32_t width, int32_t height, std::optional<Rect> work_area);

}  // namespace kelvane::platform::shell
