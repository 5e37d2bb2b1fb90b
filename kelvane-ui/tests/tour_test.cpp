// The scripted tour through every screen, at every scale drawing takes and in both palettes:
// each step finds the control it presses and gets the answer it expects, every frame draws text,
// no two texts are drawn over each other where both show (text widths differ a little from
// scale to scale, so a row that fits at one can collide at another), and every region the
// interface records (and every button of the sign-in bar) lies inside its window. At scale 7
// there is no face to draw text with, so no canvas is made there at all.
#include <gtest/gtest.h>

#include <string>

#include "screen_kit/tour.hpp"

namespace kelvane::view {
namespace {

using namespace testing;

bool inside(Rect r, int32_t width, int32_t height) {
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x + r.w <= width && r.y + r.h <= height;
}

void expect_inside_window(TourState const& t) {
  if (t.on_bar()) {
    for (std::size_t i = 0; i < t.bar.button_count; ++i) {
      bar::BarButton const b = t.bar.buttons[i];
      EXPECT_TRUE(inside(Rect{b.x, b.y, b.w, b.h}, bar::BAR_WIDTH, t.bar_window->logical_height))
          << "bar button " << static_cast<int>(b.code);
    }
    return;
  }
  for (std::size_t i = 0; i < t.h.ui->hit_count; ++i) {
    ui::HitRegion const& hit = t.h.ui->hits[i];
    EXPECT_TRUE(inside(hit.rect, TOUR_WIDTH, TOUR_HEIGHT)) << describe(hit.action);
  }
}

class TourAtScale : public ::testing::TestWithParam<int32_t> {};

TEST_P(TourAtScale, EveryStepDrawsInsideTheWindow) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TourState t(GetParam(), dark);
    for (TourStep const& step : tour()) {
      SCOPED_TRACE(step.name);
      ASSERT_TRUE(take(t, step));
      t.draw();
      EXPECT_FALSE(t.h.record.texts.empty());
      EXPECT_EQ(texts_over_each_other(t.h.record, GetParam()), "");
      EXPECT_GT(t.on_bar() ? t.bar.button_count : t.h.ui->hit_count, 0U);
      expect_inside_window(t);
    }
    EXPECT_TRUE(t.on_bar());
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, TourAtScale, ::testing::Values(4, 5, 6, 8));

TEST(Tour, ThereIsNoTextAtScaleSeven) {
  std::vector<uint32_t> pixels(64 * 64);
  EXPECT_FALSE(raster::Canvas::make(pixels, 64, 64, 7).has_value());
  for (uint8_t style = 0; style < 10; ++style) {
    EXPECT_FALSE(raster::face_for_style(raster::builtin_font_table(), style, 7).has_value()) << int{style};
    EXPECT_TRUE(raster::face_for_style(raster::builtin_font_table(), style, 6).has_value()) << int{style};
  }
}

}  // namespace
}  // namespace kelvane::view
