#include "kelvane/desktop/input_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane::main {
namespace {

namespace shell = platform::shell;

TEST(InputMap, RepeatedClicks) {
  struct Press {
    int32_t x, y;
    int64_t at;
    uint8_t count;
  } const presses[] = {
      {100, 100, 1000, 1}, {104, 96, 1400, 2}, {100, 100, 1900, 3},  // within 4 units and 500 ms each
      {100, 100, 2000, 1},                                          // a fourth starts again
      {100, 100, 2501, 1},                                          // 501 ms after the previous one
      {105, 100, 2600, 1},                                          // 5 units away
      {105, 100, 2600, 2},                                          // the same moment counts
      {105, 100, 2500, 1},                                          // a clock that went back
  };
  ClickCounter counter;
  for (auto const& p : presses) {
    SCOPED_TRACE(p.at);
    EXPECT_EQ(counter.click(p.x, p.y, p.at), p.count);
  }
}

TEST(InputMap, ZoomAndLogicalUnits) {
  struct Case {
    double scale;
    uint8_t zoom;
  } const cases[] = {{1.0, 4}, {1.25, 5}, {1.5, 6}, {1.75, 6}, {2.0, 8}, {2.25, 8}, {0.5, 4}, {8.0, 8},
                     {std::nan(""), 4}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(zoom_for_scale(c.scale), c.zoom);
  }
  EXPECT_EQ(to_logical(300, 6), 200);
  EXPECT_EQ(to_logical(301, 8), 150);
  EXPECT_EQ(to_logical(-7, 4), -7);
  EXPECT_EQ(to_logical(std::nan(""), 4), 0);
  EXPECT_EQ(to_logical(1e12, 4), std::numeric_limits<int32_t>::max());
}

TEST(InputMap, Wheel) {
  EXPECT_EQ(wheel_delta(shell::WheelUnit::Lines, -1.0f, 4), 40);  // one notch down
  EXPECT_EQ(wheel_delta(shell::WheelUnit::Lines, 2.0f, 6), -80);
  EXPECT_EQ(wheel_delta(shell::WheelUnit::Pixels, -30.0f, 6), 20);
  EXPECT_EQ(wheel_delta(shell::WheelUnit::Lines, std::nanf(""), 4), 0);
}

TEST(InputMap, Keys) {
  struct Case {
    shell::Key key;
    uint8_t code;
  } const cases[] = {
      {shell::Key::Enter, 0},    {shell::Key::KeypadEnter, 0}, {shell::Key::Tab, 1},     {shell::Key::Escape, 2},
      {shell::Key::Backspace, 3}, {shell::Key::Up, 4},          {shell::Key::Down, 5},    {shell::Key::PageUp, 6},
      {shell::Key::PageDown, 7}, {shell::Key::Left, 8},        {shell::Key::Right, 9},   {shell::Key::Home, 10},
      {shell::Key::End, 11},     {shell::Key::Delete, 12},     {shell::Key::A, KEY_TEXT}, {shell::Key::Other, KEY_TEXT},
  };
  for (auto const& c : cases) EXPECT_EQ(map_key(c.key), c.code) << int(c.key);
  EXPECT_EQ(letter_index(shell::Key::A), 0);
  EXPECT_EQ(letter_index(shell::Key::C), 2);
  EXPECT_EQ(letter_index(shell::Key::Z), 25);
  EXPECT_EQ(letter_index(shell::Key::Delete), std::nullopt);
  EXPECT_EQ(letter_index(shell::Key::Other), std::nullopt);
}

}  // namespace
}  // namespace kelvane::main
