#include "kelvane/platform/shell/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kelvane::platform::shell {
namespace {

constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();

// A 1920 x 1080 monitor whose work area leaves a 40-pixel panel at the bottom.
constexpr Rect WORK{0, 0, 1920, 1040};

TEST(BarPlacement, NextToItsTarget) {
  struct Case {
    char const* why;
    Rect target;
    std::optional<Rect> work;
    int32_t w, h;
    Point expected;
  } const cases[] = {
      {"room above: centred, 6 above", {500, 400, 1300, 900}, WORK, 560, 96, {620, 298}},
      {"exactly enough room above", {500, 102, 1300, 900}, WORK, 560, 96, {620, 0}},
      {"one pixel short above: below it", {500, 101, 1300, 500}, WORK, 560, 96, {620, 506}},
      {"at the very top of its monitor: below", {500, 0, 1300, 500}, WORK, 560, 96, {620, 506}},
      {"below fits exactly", {500, 0, 1300, 938}, WORK, 560, 96, {620, 944}},
      {"maximised, no room above or below: inside near its top", {0, 0, 1920, 1040}, WORK, 560, 96, {680, 6}},
      {"inside, below the work area's top when the target reaches above it",
       {0, -50, 1920, 1040},
       Rect{0, 30, 1920, 1040},
       560,
       96,
       {680, 36}},
      {"narrow target at the left edge: never beyond the work area", {0, 500, 100, 600}, WORK, 560, 96, {0, 398}},
      {"narrow target at the right edge", {1880, 500, 1920, 600}, WORK, 560, 96, {1360, 398}},
      {"target partly off the monitor to the left", {-400, 500, 200, 600}, WORK, 560, 96, {0, 398}},
      {"negative odd half truncates toward zero", {100, 500, 101, 600}, Rect{-2000, 0, 1920, 1040}, 4, 10,
       {99, 484}},
      {"second monitor to the right", {2100, 300, 2900, 800}, Rect{1920, 0, 3840, 1080}, 560, 96, {2220, 198}},
      {"bar taller than the work area: its top at the work area's top", {0, 0, 100, 100}, Rect{0, 0, 800, 50}, 560,
       96, {0, 0}},
      {"no work area: the top of the primary monitor", {500, 400, 1300, 900}, std::nullopt, 560, 96, {680, 12}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(place_bar_near(c.target, c.work, WORK, c.w, c.h), c.expected);
  }
}

TEST(BarPlacement, OnThePrimaryMonitor) {
  struct Case {
    char const* why;
    std::optional<Rect> primary;
    int32_t w;
    Point expected;
  } const cases[] = {
      {"centred, 12 below the top", WORK, 560, {680, 12}},
      {"work area below a top panel", Rect{0, 28, 1920, 1080}, 840, {540, 40}},
      {"monitor not at the origin", Rect{-1280, 100, 0, 1124}, 560, {-920, 112}},
      {"wider than the monitor: its left edge", Rect{0, 0, 400, 300}, 560, {0, 12}},
      {"no monitor information: a 1280-pixel screen", std::nullopt, 560, {360, 12}},
      {"no monitor information, odd width truncates", std::nullopt, 561, {359, 12}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(place_bar_on_primary(c.primary, c.w), c.expected);
  }
  // With a target but no work area of its monitor, the same place.
  EXPECT_EQ(place_bar_near({10, 10, 20, 20}, std::nullopt, std::nullopt, 560, 96), (Point{360, 12}));
}

TEST(BarPlacement, HugeRectanglesDoNotOverflow) {
  // Another program's window may report any coordinates.
  Rect const far{I32_MAX - 10, I32_MAX - 10, I32_MAX, I32_MAX};
  Point const p = place_bar_near(far, Rect{I32_MIN, I32_MIN, I32_MAX, I32_MAX}, std::nullopt, 560, 96);
  EXPECT_EQ(p.x, I32_MAX - 560);
  EXPECT_EQ(p.y, I32_MAX - 10 - 96 - 6);
  Rect const wide{I32_MIN, I32_MIN, I32_MAX, I32_MAX};
  EXPECT_EQ(place_bar_near(wide, wide, std::nullopt, 560, 96), (Point{-281, I32_MIN + 6}));
}

TEST(BarPlacement, MonitorOfAWindow) {
  std::vector<Rect> const two = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  std::vector<Rect> const stacked = {{0, 0, 1000, 1000}, {0, 1000, 1000, 2000}};
  struct Case {
    char const* why;
    std::vector<Rect> monitors;
    std::optional<Rect> work;
    Rect window;
    std::optional<Rect> expected;
  } const cases[] = {
      {"inside the first", two, std::nullopt, {100, 100, 500, 500}, Rect{0, 0, 1920, 1080}},
      {"mostly on the second", two, std::nullopt, {1800, 100, 2500, 500}, Rect{1920, 0, 3840, 1080}},
      {"equal overlap: the first", two, std::nullopt, {1820, 100, 2020, 500}, Rect{0, 0, 1920, 1080}},
      {"on neither: the nearest", stacked, std::nullopt, {1100, 1500, 1200, 1600}, Rect{0, 1000, 1000, 2000}},
      {"the work area cuts the monitor", two, Rect{0, 30, 3840, 1040}, {2000, 100, 2100, 200},
       Rect{1920, 30, 3840, 1040}},
      {"a work area that misses the monitor leaves it whole", two, Rect{0, 0, 1920, 1080}, {2000, 100, 2100, 200},
       Rect{1920, 0, 3840, 1080}},
      {"no monitors", {}, Rect{0, 0, 10, 10}, {0, 0, 5, 5}, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(monitor_work_area(c.monitors, c.work, c.window), c.expected);
  }
  EXPECT_EQ(primary_work_area(two, Rect{0, 30, 3840, 1040}), (Rect{0, 30, 1920, 1040}));
  EXPECT_EQ(primary_work_area({}, std::nullopt), std::nullopt);
}

TEST(BarPlacement, PopupAtAClick) {
  struct Case {
    char const* why;
    Point at;
    std::optional<Rect> work;
    Point expected;
  } const cases[] = {
      {"above the click, its left edge at it", {500, 500}, WORK, {500, 380}},
      {"near the top: pushed down into the work area", {500, 50}, WORK, {500, 0}},
      {"near the right edge: pushed left", {1900, 500}, WORK, {1720, 380}},
      {"a click on a bottom panel: kept above the panel", {500, 1070}, WORK, {500, 920}},
      {"no work area: just above the click", {5, 5}, std::nullopt, {5, -115}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(place_popup(c.at, 200, 120, c.work), c.expected);
  }
}

TEST(BarPlacement, SaturatingConversion) {
  struct Case {
    double value;
    int32_t expected;
  } const cases[] = {
      {840.0, 840},
      {840.9, 840},  // truncated
      {-0.9, 0},
      {-2.5, -2},
      {1e12, I32_MAX},
      {-1e12, I32_MIN},
      {std::numeric_limits<double>::infinity(), I32_MAX},
      {-std::numeric_limits<double>::infinity(), I32_MIN},
      {std::nan(""), 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_i32_saturating(c.value), c.expected);
  }
}

}  // namespace
}  // namespace kelvane::platform::shell
