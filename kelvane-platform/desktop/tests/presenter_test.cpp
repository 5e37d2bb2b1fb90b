#include "kelvane/platform/shell/presenter.hpp"

#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

using Presenter = ShellTest;

// The pixel the X server shows at a point of the window, as 0x00RRGGBB.
uint32_t shown_pixel(Display* d, uint64_t window, int x, int y) {
  XImage* image = XGetImage(d, static_cast<Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xDEADBEEF;
  uint32_t const pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

TEST_F(Presenter, ShowsTheBufferInTheWindow) {
  auto window = shell::create_window(*shell_, {.title = "frame", .logical_size = {64, 48}});
  ASSERT_TRUE(window.has_value());
  auto surface = shell::create_surface(*window);
  ASSERT_TRUE(surface.has_value());
  EXPECT_FALSE(surface->sized());
  EXPECT_EQ(shell::present(*surface).error(), shell::ShellError::NoDrawingSurface);  // nothing to show yet

  ASSERT_TRUE(shell::resize_surface(*surface, shell::client_size(*window)).has_value());
  ASSERT_EQ(surface->size(), (shell::Size{64, 48}));
  auto pixels = surface->pixels();
  ASSERT_EQ(pixels.size(), 64u * 48u);
  // Four quarters in four colours, so a swapped channel or a flipped row shows.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      pixels[static_cast<std::size_t>(y * 64 + x)] =
          y < 24 ? (x < 32 ? 0xFF0000u : 0x00FF00u) : (x < 32 ? 0x0000FFu : 0x123456u);
  ASSERT_TRUE(shell::present(*surface).has_value());
  drain(std::chrono::milliseconds(100));
  struct Case {
    int x, y;
    uint32_t expected;
  } const cases[] = {{1, 1, 0xFF0000}, {62, 1, 0x00FF00}, {1, 46, 0x0000FF}, {62, 46, 0x123456}, {31, 23, 0xFF0000},
                     {32, 24, 0x123456}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(shown_pixel(x_.display, window->native_id(), c.x, c.y), c.expected);
  }
}

// The frame is drawn in the window's own image, which the window system makes anew after the
// window's size changed, even when it has changed back: the surface must then take the new
// image rather than keep drawing in the freed one, and what it shows must be the new frame.
TEST_F(Presenter, FollowsTheWindowsImageThroughAResize) {
  auto window = shell::create_window(*shell_, {.title = "frame", .logical_size = {64, 48}});
  ASSERT_TRUE(window.has_value());
  auto surface = shell::create_surface(*window);
  ASSERT_TRUE(surface.has_value());
  ASSERT_TRUE(shell::resize_surface(*surface, shell::client_size(*window)).has_value());
  shell::Size const size = surface->size();
  ASSERT_TRUE(shell::present(*surface).has_value());
  uint64_t const made = surface->reallocations();

  shell::set_client_size(*window, {size.width + 16, size.height + 8});
  drain(std::chrono::milliseconds(100));
  shell::set_client_size(*window, size);
  drain(std::chrono::milliseconds(100));
  ASSERT_EQ(shell::client_size(*window), size);

  ASSERT_TRUE(shell::resize_surface(*surface, size).has_value());
  EXPECT_GT(surface->reallocations(), made);
  for (uint32_t& pixel : surface->pixels()) pixel = 0x3A5B7C;
  ASSERT_TRUE(shell::present(*surface).has_value());
  drain(std::chrono::milliseconds(100));
  EXPECT_EQ(shown_pixel(x_.display, window->native_id(), size.width / 2, size.height / 2), 0x3A5B7Cu);
}

TEST_F(Presenter, ResizedOnlyWhenTheSizeChanges) {
  auto window = shell::create_window(*shell_, {.title = "frame", .logical_size = {64, 48}, .visible = false});
  ASSERT_TRUE(window.has_value());
  auto surface = shell::create_surface(*window);
  ASSERT_TRUE(surface.has_value());
  struct Step {
    shell::Size size;
    uint64_t reallocations;
  } const steps[] = {
      {{64, 48}, 1},
      {{64, 48}, 1},  // the same size again: kept, pixels and all
      {{80, 48}, 2},
      {{80, 60}, 3},
      {{80, 60}, 3},
  };
  for (auto const& step : steps) {
    SCOPED_TRACE(testing::Message() << step.size.width << "x" << step.size.height);
    uint64_t const made_before = surface->reallocations();
    uint32_t* const before = surface->pixels().data();
    ASSERT_TRUE(shell::resize_surface(*surface, step.size).has_value());
    EXPECT_EQ(surface->reallocations(), step.reallocations);
    EXPECT_EQ(surface->pixels().size(), static_cast<std::size_t>(step.size.width * step.size.height));
    if (surface->reallocations() == made_before) {
      EXPECT_EQ(surface->pixels().data(), before);
    }
  }
  struct Bad {
    shell::Size size;
  } const bad[] = {{{0, 48}}, {{64, 0}}, {{-1, 10}}};
  for (auto const& b : bad) {
    auto resized = shell::resize_surface(*surface, b.size);
    ASSERT_FALSE(resized.has_value());
    EXPECT_EQ(resized.error(), shell::ShellError::NoDrawingSurface);
    EXPECT_FALSE(surface->sized());
    EXPECT_EQ(shell::present(*surface).error(), shell::ShellError::NoDrawingSurface);
  }
  ASSERT_TRUE(shell::resize_surface(*surface, {10, 10}).has_value());
  EXPECT_TRUE(shell::present(*surface).has_value());
}

}  // namespace
}  // namespace kelvane::support
