// The pointer Kelvane shows over its cards is an arrow it draws itself: at every side it may take,
// its tip is the hotspot, where a press lands, and it reads on a light card and a dark one alike.
// A sheet of them over both leaves a picture to look at.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "../src/shell_state.hpp"
#include "kelvane/support/png_snapshot.hpp"

namespace kelvane::platform::shell {
namespace {

uint32_t alpha_of(uint32_t argb) { return argb >> 24; }

TEST(OwnArrow, TheSideFollowsTheOwnersSizeWithinBounds) {
  struct Case {
    int owners;
    int32_t side;
  } const cases[] = {
      {24, 24},
      {48, 48},
      {96, 96},
      {0, 16},        // no size known
      {-24, 16},
      {8, 16},        // too small to read
      {97, 96},       // just past the largest
      {256, 96},      // raised by a program through the resource
      {INT_MAX, 96},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.owners);
    PointerPicture const arrow = own_arrow(c.owners);
    EXPECT_EQ(arrow.width, c.side);
    EXPECT_EQ(arrow.height, c.side);
  }
}

TEST(OwnArrow, ItsTipIsTheHotspotAtEverySide) {
  for (int32_t side = OWN_POINTER_SMALLEST; side <= OWN_POINTER_LARGEST; ++side) {
    SCOPED_TRACE(side);
    PointerPicture const arrow = own_arrow(side);
    ASSERT_EQ(arrow.width, side);
    ASSERT_EQ(arrow.height, side);
    ASSERT_EQ(arrow.argb.size(), static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    ASSERT_TRUE(arrow.xhot == 0 && arrow.yhot == 0);
    auto const at = [&](int32_t x, int32_t y) { return arrow.argb[static_cast<std::size_t>(y * side + x)]; };
    EXPECT_GT(alpha_of(at(0, 0)), 0u) << "nothing is drawn at the hotspot";
    int32_t lowest = 0;
    int32_t black = 0;
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        uint32_t const p = at(x, y);
        uint32_t const a = alpha_of(p), r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        // Premultiplied grey: black, white, or between at the edges.
        ASSERT_TRUE(r == g && g == b && r <= a) << "pixel " << x << "," << y << " is " << std::hex << p;
        if (a == 0) continue;
        // Nothing reaches above or right of the tip's upper edge: the tip is where the arrow points.
        ASSERT_LE(x, y) << "pixel " << x << "," << y << " lies past the upper edge";
        lowest = y;
        if (p != 0xFF000000u) continue;
        ++black;
        // The black body is ringed by the white edge, so the arrow reads on a dark card.
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          int32_t const nx = x + dx, ny = y + dy;
          ASSERT_TRUE(nx >= 0 && ny >= 0 && nx < side && ny < side && alpha_of(at(nx, ny)) == 0xFF)
              << "black pixel " << x << "," << y << " touches the background";
        }
      }
    EXPECT_GT(black, side / 2) << "no black body to read on a light card";
    EXPECT_GE(lowest, side * 3 / 4) << "the arrow is smaller than its side";
  }
}

// Every side from the smallest to the largest by eights, over a light card and a dark one.
TEST(OwnArrow, SheetToLookAt) {
  constexpr int32_t CELL = OWN_POINTER_LARGEST + 8;
  constexpr uint32_t BACKGROUNDS[] = {0xF4F5F7, 0x1E2128};
  int32_t const columns = (OWN_POINTER_LARGEST - OWN_POINTER_SMALLEST) / 8 + 1;
  int32_t const width = columns * CELL;
  int32_t const height = 2 * CELL;
  std::vector<uint32_t> sheet(static_cast<std::size_t>(width) * height);
  for (int32_t row = 0; row < 2; ++row) {
    std::fill_n(sheet.begin() + static_cast<std::ptrdiff_t>(row) * CELL * width, CELL * width, BACKGROUNDS[row]);
    for (int32_t column = 0; column < columns; ++column) {
      PointerPicture const arrow = own_arrow(OWN_POINTER_SMALLEST + 8 * column);
      for (int32_t y = 0; y < arrow.height; ++y)
        for (int32_t x = 0; x < arrow.width; ++x) {
          uint32_t const p = arrow.argb[static_cast<std::size_t>(y * arrow.width + x)];
          uint32_t& out = sheet[static_cast<std::size_t>((row * CELL + 4 + y) * width + column * CELL + 4 + x)];
          uint32_t blended = 0;
          for (int shift : {16, 8, 0}) {
            uint32_t const under = out >> shift & 0xFF;
            blended |= ((p >> shift & 0xFF) + under * (255 - alpha_of(p)) / 255) << shift;
          }
          out = blended;
        }
    }
  }
  std::filesystem::create_directories(KELVANE_TEST_OUTPUT);
  EXPECT_TRUE(support::write_png(std::string(KELVANE_TEST_OUTPUT) + "/own-arrow.png", sheet, width, height));
}

}  // namespace
}  // namespace kelvane::platform::shell
