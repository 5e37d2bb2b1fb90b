// Blending, corner coverage, fill, outline and ring, checked pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvane/raster/canvas.hpp"

namespace kelvane::support {
namespace {

using raster::Canvas;
using raster::Rect;

constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t WHITE = 0xFFFFFF;

// A square test canvas at some scale; pixels start black unless told.
struct Surface {
  int32_t size;
  std::vector<uint32_t> pixels;
  Canvas canvas;

  Surface(int32_t size_, int32_t scale, uint32_t background = BLACK)
      : size(size_), pixels(static_cast<std::size_t>(size_ * size_), background),
        canvas(Canvas::make(pixels, size_, size_, scale).value()) {}
  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y * size + x)]; }
};

// The weight a grey level on black gives back when white is drawn over it.
uint32_t grey(uint32_t w) { return w << 16 | w << 8 | w; }

TEST(Blend, ChannelVectors) {
  struct Case {
    uint32_t dest, src, a, want;
  } const cases[] = {
      {0x000000, 0xFFFFFF, 128, 0x808080},  // 128 of 255 rounds to 128
      {0x000000, 0xFFFFFF, 127, 0x7F7F7F},
      {0x123456, 0xABCDEF, 0, 0x123456},
      {0x123456, 0xABCDEF, 255, 0xABCDEF},
      {0xFFFFFF, 0x000000, 128, 0x7F7F7F},  // 127 x 255 / 255 exactly
      {0x0000FF, 0xFF0000, 64, 0x4000BF},   // channels do not leak into each other
      {0xFF000000, 0x00000000, 0, 0x000000},  // a blended pixel has a zero top byte
      {0x000000, 0x010101, 128, 0x010101},  // 128/255 of 1 is 0.502: rounds up
      {0x000000, 0x010101, 127, 0x000000},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dest << " " << c.src << " " << std::dec << c.a);
    EXPECT_EQ(raster::blend(c.dest, c.src, c.a), c.want);
  }
}

TEST(Blend, DividesBy255RoundingHalvesUpForEveryMix) {
  // The channel depends only on t = a s + (255 - a) d, so checking every t covers every input.
  for (uint32_t t = 0; t <= 255 * 255; ++t) {
    uint32_t const want = (2 * t + 255) / 510;  // t / 255 + 1/2, floored
    uint32_t const got = ((t + 128) + ((t + 128) >> 8)) >> 8;
    ASSERT_EQ(got, want) << t;
  }
  for (uint32_t a = 0; a <= 255; ++a)
    for (uint32_t s = 0; s <= 255; s += 17)
      for (uint32_t d = 0; d <= 255; d += 5) {
        uint32_t const t = a * s + (255 - a) * d;
        ASSERT_EQ(raster::blend(d, s, a), (2 * t + 255) / 510) << a << " " << s << " " << d;
      }
}

TEST(Blend, PartialCoverageWeights) {
  uint32_t const weights[15] = {15, 31, 47, 63, 79, 95, 111, 127, 143, 159, 175, 191, 207, 223, 239};
  for (int c = 1; c <= 15; ++c) EXPECT_EQ(static_cast<uint32_t>(c * 255) >> 4, weights[c - 1]);
}

// The top-left corner's coverage counts; the other corners are its mirror images.
void expect_corners(int32_t radius, std::vector<std::vector<int>> const& counts) {
  uint32_t const weights[17] = {0, 15, 31, 47, 63, 79, 95, 111, 127, 143, 159, 175, 191, 207, 223, 239, 255};
  Surface s(24, 4);
  s.canvas.fill_round_rect({2, 2, 20, 20}, radius, WHITE);
  int32_t const n = static_cast<int32_t>(counts.size());
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      SCOPED_TRACE(testing::Message() << "radius " << radius << " at " << x << "," << y);
      uint32_t const want = grey(weights[counts[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]]);
      EXPECT_EQ(s.at(2 + x, 2 + y), want);
      EXPECT_EQ(s.at(21 - x, 2 + y), want);
      EXPECT_EQ(s.at(2 + x, 21 - y), want);
      EXPECT_EQ(s.at(21 - x, 21 - y), want);
    }
  EXPECT_EQ(s.at(2 + n, 2), WHITE);  // past the corner: the straight edge
  EXPECT_EQ(s.at(1, 12), BLACK);     // outside the box
}

TEST(Fill, CornerBlockRadius4) {
  expect_corners(4, {{0, 3, 11, 16}, {3, 15, 16, 16}, {11, 16, 16, 16}, {16, 16, 16, 16}});
}

TEST(Fill, CornerBlockRadius6) {
  expect_corners(6, {{0, 0, 0, 7, 13, 16},
                     {0, 1, 13, 16, 16, 16},
                     {0, 13, 16, 16, 16, 16},
                     {7, 16, 16, 16, 16, 16},
                     {13, 16, 16, 16, 16, 16},
                     {16, 16, 16, 16, 16, 16}});
}

TEST(Fill, RadiusZeroIsHardEdged) {
  Surface s(12, 4);
  s.canvas.fill_round_rect({2, 3, 5, 4}, 0, 0x336699);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(s.at(x, y), (x >= 2 && x < 7 && y >= 3 && y < 7) ? 0x336699u : BLACK) << x << "," << y;
}

TEST(Fill, RadiusIsClampedToHalfTheShorterSide) {
  // A radius far past half the height gives the same pill as exactly half the height.
  Surface big(40, 4), half(40, 4);
  big.canvas.fill_round_rect({2, 10, 30, 12}, 1000, WHITE);
  half.canvas.fill_round_rect({2, 10, 30, 12}, 6, WHITE);
  EXPECT_EQ(big.pixels, half.pixels);
  EXPECT_EQ(big.at(2, 14), grey(207));  // the pill's left end is round...
  EXPECT_EQ(big.at(16, 10), WHITE);     // ...and its long edge straight
  // A square with a huge radius is a circle: its top row's middle is covered, its corner not.
  Surface circle(20, 4);
  circle.canvas.fill_round_rect({0, 0, 20, 20}, 500, WHITE);
  EXPECT_EQ(circle.at(0, 0), BLACK);
  EXPECT_EQ(circle.at(10, 10), WHITE);
  EXPECT_NE(circle.at(10, 0), BLACK);
}

TEST(Fill, AlphaZeroLeavesEveryPixel) {
  Surface s(16, 4, 0xAB123456);  // even the top byte stays
  s.canvas.fill_round_rect_alpha({0, 0, 16, 16}, 5, WHITE, 0);
  for (uint32_t p : s.pixels) ASSERT_EQ(p, 0xAB123456u);
}

TEST(Fill, AlphaOpaqueStoresTheWordAndBlendsOnlyCorners) {
  Surface s(16, 4, 0x102030);
  s.canvas.fill_round_rect_alpha({0, 0, 16, 16}, 4, 0xFF445566, 255);
  EXPECT_EQ(s.at(8, 8), 0xFF445566u);  // the caller's word, top byte and all
  EXPECT_EQ(s.at(8, 0), 0xFF445566u);
  EXPECT_EQ(s.at(1, 1), raster::blend(0x102030, 0xFF445566, 239));
  EXPECT_EQ(s.at(0, 0), 0x102030u);  // no sample inside: untouched
}

TEST(Fill, PartialAlphaScalesCoverage) {
  Surface s(16, 4);
  s.canvas.fill_round_rect_alpha({0, 0, 16, 16}, 4, WHITE, 100);
  EXPECT_EQ(s.at(8, 8), grey(100));              // interior blends with a = alpha
  EXPECT_EQ(s.at(1, 0), grey((3 * 100) >> 4));   // 3 samples: a = 18
  EXPECT_EQ(s.at(0, 0), BLACK);
}

// Interior runs are stored or blended several pixels at a time: every run length and start
// (so runs that end mid-group), over pixels of every channel value and a set top byte, must
// give the colour word (opaque) or blend() exactly.
TEST(Fill, InteriorRunsEqualOnePixelAtATime) {
  constexpr int32_t SIZE = 21;
  constexpr uint32_t COLOUR = 0xFF1E90C7;
  for (uint32_t const alpha : {1u, 77u, 128u, 254u, 255u})
    for (int32_t from = 0; from < 5; ++from)
      for (int32_t width = 1; width <= SIZE - from; ++width) {
        Surface s(SIZE, 4);
        for (std::size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x0B1F3D7u);
        std::vector<uint32_t> const before = s.pixels;
        s.canvas.fill_round_rect_alpha({from, 2, width, 3}, 0, COLOUR, static_cast<uint8_t>(alpha));
        for (int32_t y = 0; y < SIZE; ++y)
          for (int32_t x = 0; x < SIZE; ++x) {
            uint32_t const old = before[static_cast<std::size_t>(y * SIZE + x)];
            bool const inside = x >= from && x < from + width && y >= 2 && y < 5;
            uint32_t const want = !inside ? old : alpha == 255 ? COLOUR : raster::blend(old, COLOUR, alpha);
            ASSERT_EQ(s.at(x, y), want) << "alpha " << alpha << " from " << from << " width " << width << " at " << x
                                        << "," << y;
          }
      }
}

// A veil with a card on it must leave exactly the pixels of the two fills it stands for, also
// where the clip cuts through the card, the card pokes out of the veil, or the veil is opaque.
TEST(Fill, VeilWithCardEqualsTheTwoFills) {
  struct Case {
    char const* why;
    int32_t scale;
    Rect veil, card, clip;
    int32_t radius;
    uint8_t alpha;
  } const cases[] = {
      {"card inside", 4, {0, 0, 40, 40}, {8, 10, 24, 18}, {0, 0, 40, 40}, 6, 128},
      {"scale 5, odd edges", 5, {0, 0, 32, 32}, {3, 5, 21, 17}, {0, 0, 32, 32}, 7, 77},
      {"scale 8, pill", 8, {0, 0, 20, 20}, {2, 4, 16, 6}, {0, 0, 20, 20}, 16, 200},
      {"square card", 6, {0, 0, 26, 26}, {4, 4, 10, 12}, {0, 0, 26, 26}, 0, 90},
      {"clip through the card", 4, {0, 0, 40, 40}, {8, 10, 24, 18}, {12, 0, 9, 40}, 6, 128},
      {"card out of the veil", 4, {5, 5, 20, 20}, {-4, 12, 40, 10}, {0, 0, 40, 40}, 4, 128},
      {"opaque veil", 4, {0, 0, 40, 40}, {8, 10, 24, 18}, {0, 0, 40, 40}, 6, 255},
      {"no veil", 4, {0, 0, 40, 40}, {8, 10, 24, 18}, {0, 0, 40, 40}, 6, 0},
      {"empty clip", 4, {0, 0, 40, 40}, {8, 10, 24, 18}, {50, 50, 4, 4}, 6, 128},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Surface one(40, c.scale), two(40, c.scale);
    for (std::size_t i = 0; i < one.pixels.size(); ++i) one.pixels[i] = two.pixels[i] = static_cast<uint32_t>(i * 0x2F1B3u);
    one.canvas.push_clip(c.clip);
    two.canvas.push_clip(c.clip);
    one.canvas.veil_with_card(c.veil, 0xFF203040, c.alpha, c.card, c.radius, 0xFFE0D0C0);
    two.canvas.fill_round_rect_alpha(c.veil, 0, 0xFF203040, c.alpha);
    two.canvas.fill_round_rect(c.card, c.radius, 0xFFE0D0C0);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(one.at(x, y), two.at(x, y)) << x << "," << y;
  }
}

TEST(Fill, ScaledRadius) {
  // Radius 4 at scale 6 is a device radius of 6: the same corner as radius 6 at scale 4.
  Surface a(30, 6), b(45, 4);
  a.canvas.fill_round_rect({0, 0, 20, 20}, 4, WHITE);
  b.canvas.fill_round_rect({0, 0, 30, 30}, 6, WHITE);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
}

TEST(Stroke, ThickLineEqualsTheFill) {
  Surface stroked(30, 4), filled(30, 4);
  stroked.canvas.stroke_round_rect({2, 2, 20, 14}, 5, 7, WHITE);  // reaches the middle
  filled.canvas.fill_round_rect({2, 2, 20, 14}, 5, WHITE);
  EXPECT_EQ(stroked.pixels, filled.pixels);
}

TEST(Stroke, ThinLineIsOnePixelInsideTheRect) {
  Surface s(20, 4);
  s.canvas.stroke_round_rect({2, 2, 10, 8}, 0, 0, WHITE);  // line width 0 draws 1 pixel
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      bool const box = x >= 2 && x < 12 && y >= 2 && y < 10;
      bool const edge = box && (x == 2 || x == 11 || y == 2 || y == 9);
      ASSERT_EQ(s.at(x, y), edge ? WHITE : BLACK) << x << "," << y;
    }
}

TEST(Stroke, RoundedOutlineIsOuterMinusInnerCoverage) {
  // Radius 4, width 1: the outer corner minus an inner corner of radius 3 one pixel in.
  Surface s(20, 4), outer(20, 4);
  s.canvas.stroke_round_rect({0, 0, 20, 20}, 4, 1, WHITE);
  outer.canvas.fill_round_rect({0, 0, 20, 20}, 4, WHITE);
  EXPECT_EQ(s.at(10, 0), WHITE);
  EXPECT_EQ(s.at(10, 1), BLACK);
  EXPECT_EQ(s.at(0, 0), BLACK);
  EXPECT_EQ(s.at(1, 0), outer.at(1, 0));  // the inner shape does not reach row 0
  // Pixel (1,1): outer 15 samples, inner corner (centre 4,4, radius 3) covers 0 of them.
  EXPECT_EQ(s.at(1, 1), grey(239));
  // Pixel (2,2): the outer corner covers all 16 samples, the inner corner some of them.
  uint32_t inner = 0;
  for (int j : {1, 3, 5, 7})
    for (int i : {1, 3, 5, 7}) inner += (8 * (2 - 4) + i) * (8 * (2 - 4) + i) + (8 * (2 - 4) + j) * (8 * (2 - 4) + j) <= 24 * 24;
  EXPECT_EQ(s.at(2, 2), grey(((16 - inner) * 255) >> 4));
  EXPECT_EQ(s.at(10, 10), BLACK);
}

TEST(Ring, AtanTableIsTheRoundedArctangent) {
  for (std::size_t i = 0; i < raster::ATAN_TABLE.size(); ++i) {
    double const sixteenths = std::atan(static_cast<double>(i) / 64.0) * 180.0 / M_PI * 16.0;
    EXPECT_EQ(raster::ATAN_TABLE[i], static_cast<int32_t>(std::lround(sixteenths))) << i;
  }
}

// The ring's colour at the four quadrants' middles (1:30, 4:30, 7:30, 10:30) and next to the
// 12, 3, 6 and 9 o'clock lines, on a ring of outer radius 20 and thickness 6 at (24, 24).
TEST(Ring, QuadrantsFollowTheClock) {
  constexpr uint32_t DONE = 0x00FF00, REST = 0x0000FF;
  struct Probe {
    int32_t x, y;
    uint32_t clock_angle;  // in thousandths of a turn
  };
  Probe const probes[] = {
      {24 + 12, 24 - 12, 125}, {24 + 12, 24 + 12, 375}, {24 - 13, 24 + 12, 625}, {24 - 13, 24 - 13, 875},
      {24, 24 - 18, 0},        {24 + 17, 24, 250},       {24 - 1, 24 + 17, 500},   {24 - 18, 24 - 1, 750},
  };
  for (uint32_t per_mille : {0u, 125u, 250u, 400u, 500u, 750u, 999u, 1000u, 4000u}) {
    Surface s(48, 4);
    s.canvas.ring(24, 24, 20, 6, per_mille, DONE, REST);
    for (auto const& p : probes) {
      SCOPED_TRACE(testing::Message() << "per mille " << per_mille << " probe " << p.x << "," << p.y);
      EXPECT_EQ(s.at(p.x, p.y), p.clock_angle < per_mille ? DONE : REST);
    }
    EXPECT_EQ(s.at(24, 24), BLACK);     // the hole
    EXPECT_EQ(s.at(2, 2), BLACK);       // outside the ring
  }
}

// Pixels whose centre angle equals the threshold exactly take colour_rest: only angles below it
// are done. On a ring of outer radius 70 device pixels around (80, 80) the table rounds the
// angle of these pixels to a whole quarter or full turn.
TEST(Ring, AngleAtTheThresholdIsNotDone) {
  constexpr uint32_t DONE = 0x00FF00, REST = 0x0000FF;
  struct Probe {
    uint32_t per_mille;
    int32_t x, y;
    uint32_t want;
  } const probes[] = {
      {250, 145, 79, REST},  // 3 o'clock from above: 1440, the threshold of 250
      {250, 145, 80, REST},  // and from below: 2880 - 1440
      {251, 145, 79, DONE},  // threshold 1445
      {251, 145, 80, DONE},
      {0, 80, 15, REST},     // 12 o'clock, angle 0
      {1, 80, 15, DONE},     // threshold 5
      {1000, 80, 15, DONE},
      {1000, 79, 15, REST},  // just left of 12 o'clock the angle is 5760 - 0, not below 5760
      {999, 79, 15, REST},
  };
  for (auto const& p : probes) {
    SCOPED_TRACE(testing::Message() << "per mille " << p.per_mille << " at " << p.x << "," << p.y);
    Surface s(160, 4);
    s.canvas.ring(80, 80, 70, 10, p.per_mille, DONE, REST);
    EXPECT_EQ(s.at(p.x, p.y), p.want);
  }
}

TEST(Ring, ThicknessAtLeastTheRadiusIsADisc) {
  Surface s(24, 4);
  s.canvas.ring(12, 12, 8, 8, 1000, WHITE, WHITE);
  EXPECT_EQ(s.at(12, 12), WHITE);
  EXPECT_EQ(s.at(11, 11), WHITE);
  Surface thicker(24, 4);
  thicker.canvas.ring(12, 12, 8, 30, 1000, WHITE, WHITE);
  EXPECT_EQ(s.pixels, thicker.pixels);
}

TEST(Ring, ThinRingIsOnePixelWide) {
  Surface s(24, 4);
  s.canvas.ring(12, 12, 8, 0, 0, WHITE, WHITE);  // thickness 0 draws 1 pixel
  EXPECT_EQ(s.at(12, 4), WHITE);
  EXPECT_EQ(s.at(12, 5), BLACK);
  EXPECT_EQ(s.at(12, 3), BLACK);
}

TEST(Ring, MatchesTheDiscOnItsEdges) {
  // A full ring blends its rim with the same coverage as a disc drawn as a pill of equal size.
  Surface ring(20, 4), disc(20, 4);
  ring.canvas.ring(10, 10, 8, 8, 1000, WHITE, WHITE);
  disc.canvas.fill_round_rect({2, 2, 16, 16}, 8, WHITE);
  EXPECT_EQ(ring.pixels, disc.pixels);
}

}  // namespace
}  // namespace kelvane::support
