// The canvas: making one, clearing, the clip stack, Rect helpers and logical-to-device edges.
#include "kelvane/raster/canvas.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvane::support {
namespace {

using raster::Canvas;
using raster::ClipEntry;
using raster::Rect;

constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;

TEST(Canvas, MakeAcceptsOnlyTheFourScales) {
  std::vector<uint32_t> pixels(4 * 3);
  for (int32_t scale = -1; scale <= 9; ++scale) {
    SCOPED_TRACE(scale);
    bool const known = scale == 4 || scale == 5 || scale == 6 || scale == 8;
    EXPECT_EQ(Canvas::make(pixels, 4, 3, scale).has_value(), known);
  }
}

TEST(Canvas, MakeRefusesABufferSmallerThanItsSize) {
  std::vector<uint32_t> pixels(12);
  struct Case {
    int32_t width, height;
    bool ok;
  } const cases[] = {
      {4, 3, true},
      {3, 3, true},     // a larger buffer is fine; the canvas uses its front
      {4, 4, false},
      {-1, 3, false},
      {4, -3, false},
      {0, 0, true},     // an empty window draws nothing
      {65536, 65536, false},  // width x height past 32 bits still compares correctly
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(Canvas::make(pixels, c.width, c.height, 4).has_value(), c.ok);
  }
}

TEST(Canvas, NewCanvasClipsToItself) {
  std::vector<uint32_t> pixels(10 * 7);
  auto canvas = Canvas::make(pixels, 10, 7, 5).value();
  EXPECT_EQ(canvas.depth(), 0u);
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{0, 0, 10, 7}));
}

TEST(Canvas, ClearSetsEveryPixelIgnoringTheClip) {
  std::vector<uint32_t> pixels(6 * 4 + 1, 0x123456);
  auto canvas = Canvas::make(pixels, 6, 4, 4).value();
  canvas.push_clip({1, 1, 2, 2});
  canvas.clear(0xFF00AA);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(pixels[i], 0xFF00AAu) << i;
  EXPECT_EQ(pixels[24], 0x123456u);  // past width x height: not the canvas's
}

TEST(Canvas, LogicalToDeviceFloorsNegatives) {
  struct Case {
    int64_t v;
    int32_t scale;
    int64_t device;
  } const cases[] = {
      {10, 4, 10}, {10, 5, 12}, {10, 6, 15}, {10, 8, 20},
      {1, 5, 1},   {-1, 5, -2},  // -1.25 rounds towards minus infinity
      {-3, 6, -5}, {-4, 5, -5}, {3, 6, 4},
      {2147483647, 8, 4294967294},  // no 32-bit overflow on the way
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " at " << c.scale);
    EXPECT_EQ(raster::to_device(c.v, c.scale), c.device);
  }
}

TEST(Canvas, RectConvertsByItsEdges) {
  // At scale 5 two rects of width 1 differ in device width by where they start.
  auto a = raster::device_box({0, 0, 1, 1}, 5);
  auto b = raster::device_box({3, 3, 1, 1}, 5);
  EXPECT_EQ(a.x1 - a.x0, 1);  // 0 .. 1.25
  EXPECT_EQ(b.x1 - b.x0, 2);  // 3.75 .. 5
  auto n = raster::device_box({-3, -1, 5, 2}, 5);
  EXPECT_EQ(n.x0, -4);
  EXPECT_EQ(n.x1, 2);
  EXPECT_EQ(n.y0, -2);
  EXPECT_EQ(n.y1, 1);
}

TEST(Canvas, FillAtNegativeCoordinatesAtScale5) {
  std::vector<uint32_t> pixels(4 * 4, BLACK);
  auto canvas = Canvas::make(pixels, 4, 4, 5).value();
  canvas.fill_round_rect({-3, -3, 5, 4}, 0, WHITE);  // device x -4..2, y -4..1
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(pixels[static_cast<std::size_t>(y * 4 + x)], (x < 2 && y < 1) ? WHITE : BLACK);
    }
}

TEST(Rect, InsetNeverGoesNegative) {
  struct Case {
    Rect r;
    int32_t n;
    Rect want;
  } const cases[] = {
      {{10, 20, 100, 50}, 4, {14, 24, 92, 42}},
      {{10, 20, 100, 50}, 30, {40, 50, 40, 0}},  // more than half the height
      {{10, 20, 100, 50}, 60, {70, 80, 0, 0}},
      {{10, 20, 100, 50}, -2, {8, 18, 104, 54}},  // a negative inset grows the rect
      {{0, 0, 10, 10}, 2147483647, {2147483647, 2147483647, 0, 0}},  // saturates, no overflow
  };
  for (auto const& c : cases) EXPECT_EQ(Rect::inset(c.r, c.n), c.want);
}

TEST(Rect, IntersectIsEmptyNotNegative) {
  struct Case {
    Rect a, b, want;
  } const cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {20, 0, 5, 5}, {20, 0, 0, 5}},   // apart: width 0
      {{0, 0, 10, 10}, {10, 10, 5, 5}, {10, 10, 0, 0}},  // touching corners
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Rect::intersect(c.a, c.b), c.want);
    EXPECT_EQ(Rect::intersect(c.b, c.a), c.want);
  }
}

TEST(Clip, PushIntersectsWithTheCurrentEntry) {
  std::vector<uint32_t> pixels(40 * 30);
  auto canvas = Canvas::make(pixels, 40, 30, 5).value();
  canvas.push_clip({2, 2, 20, 20});  // device 2..27 x 2..27
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{2, 2, 27, 27}));
  canvas.push_clip({10, -5, 100, 10});  // device 12..137 x -7..6
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{12, 2, 27, 6}));
  canvas.push_clip({50, 50, 5, 5});  // apart: kept as an empty entry, not normalised
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{62, 62, 27, 6}));
  canvas.pop_clip();
  canvas.pop_clip();
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{2, 2, 27, 27}));
}

TEST(Clip, DepthStopsAtSevenAndPopStopsAtZero) {
  std::vector<uint32_t> pixels(64 * 64);
  auto canvas = Canvas::make(pixels, 64, 64, 4).value();
  for (int32_t i = 0; i < 7; ++i) canvas.push_clip({i, 0, 64, 64});
  EXPECT_EQ(canvas.depth(), 7u);
  ClipEntry const deepest = canvas.current_clip();
  canvas.push_clip({20, 20, 1, 1});  // the eighth push changes nothing...
  EXPECT_EQ(canvas.depth(), 7u);
  EXPECT_EQ(canvas.current_clip(), deepest);
  canvas.pop_clip();  // ...but its pop still lowers the depth
  EXPECT_EQ(canvas.depth(), 6u);
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{5, 0, 64, 64}));
  for (int i = 0; i < 10; ++i) canvas.pop_clip();
  EXPECT_EQ(canvas.depth(), 0u);
  EXPECT_EQ(canvas.current_clip(), (ClipEntry{0, 0, 64, 64}));
}

TEST(Clip, NothingIsDrawnOutsideTheCurrentEntry) {
  std::vector<uint32_t> pixels(20 * 20, BLACK);
  auto canvas = Canvas::make(pixels, 20, 20, 4).value();
  canvas.push_clip({5, 5, 4, 3});
  canvas.fill_round_rect({0, 0, 20, 20}, 0, WHITE);
  canvas.stroke_round_rect({0, 0, 20, 20}, 3, 8, WHITE);
  canvas.ring(10, 10, 10, 10, 500, WHITE, WHITE);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      bool const inside = x >= 5 && x < 9 && y >= 5 && y < 8;
      ASSERT_EQ(pixels[static_cast<std::size_t>(y * 20 + x)], inside ? WHITE : BLACK) << x << "," << y;
    }
}

TEST(Clip, EmptyEntryDrawsNothing) {
  std::vector<uint32_t> pixels(20 * 20, BLACK);
  auto canvas = Canvas::make(pixels, 20, 20, 4).value();
  canvas.push_clip({0, 0, 10, 10});
  canvas.push_clip({12, 12, 5, 5});  // no overlap with the entry below
  canvas.fill_round_rect({0, 0, 20, 20}, 4, WHITE);
  canvas.fill_round_rect_alpha({0, 0, 20, 20}, 0, WHITE, 100);
  canvas.stroke_round_rect({0, 0, 20, 20}, 4, 2, WHITE);
  canvas.ring(10, 10, 8, 3, 300, WHITE, WHITE);
  for (uint32_t p : pixels) ASSERT_EQ(p, BLACK);
}

TEST(Clip, FarAwayShapesTouchNothing) {
  std::vector<uint32_t> pixels(16 * 16, BLACK);
  auto canvas = Canvas::make(pixels, 16, 16, 8).value();
  int32_t const far = 2'000'000'000;
  canvas.fill_round_rect({far, far, far, far}, far, WHITE);
  canvas.fill_round_rect({-far, -far, 100, 100}, 50, WHITE);
  canvas.stroke_round_rect({-far, 0, 10, 10}, 2, 1, WHITE);
  canvas.ring(-far, -far, far, far, 1000, WHITE, WHITE);
  canvas.push_clip({far, far, far, far});
  canvas.fill_round_rect({0, 0, 16, 16}, 0, WHITE);
  for (uint32_t p : pixels) ASSERT_EQ(p, BLACK);
}

}  // namespace
}  // namespace kelvane::support
