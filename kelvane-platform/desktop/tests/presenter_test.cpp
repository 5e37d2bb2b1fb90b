#include "kelvane/platform/shell/presenter.hpp"

#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

class Presenter : public ShellTest {
 protected:
  // Waits until the server has the window at this size and shown (SDL2 asks the server, which
  // answers in its own time).
  bool server_has(shell::Window const& window, shell::Size size) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(x_.display, static_cast<Window>(window.native_id()), &a) != 0 &&
          a.map_state == IsViewable && a.width == size.width && a.height == size.height)
        return true;
      drain(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Whether the X server shows the surface's whole buffer in the window, pixel for pixel, read
  // back through the test's own connection.
  testing::AssertionResult window_shows(shell::Window const& window, shell::Surface& surface) {
    shell::Size const size = surface.size();
    XImage* image = XGetImage(x_.display, static_cast<Window>(window.native_id()), 0, 0,
                              static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
    if (image == nullptr) return testing::AssertionFailure() << "the window could not be read";
    auto const pixels = surface.pixels();
    testing::AssertionResult result = testing::AssertionSuccess();
    for (int y = 0; y < size.height && result; ++y)
      for (int x = 0; x < size.width && result; ++x) {
        uint32_t const shown = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
        uint32_t const drawn = pixels[static_cast<std::size_t>(y * size.width + x)];
        if (shown != drawn)
          result = testing::AssertionFailure() << "at " << x << "," << y << " the window shows " << std::hex << shown
                                               << " where the frame has " << drawn;
      }
    XDestroyImage(image);
    return result;
  }
};

// A frame whose every row and column differ, so a swapped channel, a flipped or shifted row or a
// stale part of an earlier frame shows.
void draw_frame(shell::Surface& surface, uint32_t seed) {
  shell::Size const size = surface.size();
  auto pixels = surface.pixels();
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      pixels[static_cast<std::size_t>(y * size.width + x)] =
          ((static_cast<uint32_t>(x) * 7u + seed) & 0xFFu) << 16 | ((static_cast<uint32_t>(y) * 5u) & 0xFFu) << 8 |
          ((static_cast<uint32_t>(x + y) + seed * 31u) & 0xFFu);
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
  ASSERT_EQ(surface->pixels().size(), 64u * 48u);
  ASSERT_TRUE(server_has(*window, surface->size()));
  for (uint32_t seed = 0; seed < 3; ++seed) {
    SCOPED_TRACE(seed);
    draw_frame(*surface, seed);
    ASSERT_TRUE(shell::present(*surface).has_value());
    // present returns once the server has the frame: nothing to wait for.
    EXPECT_TRUE(window_shows(*window, *surface));
  }
}

// The window grows and shrinks: each new size gets a buffer of its own, and what the window shows
// is the frame drawn in it, whole.
TEST_F(Presenter, ShowsTheFrameThroughResizes) {
  auto window = shell::create_window(*shell_, {.title = "frame", .logical_size = {64, 48}});
  ASSERT_TRUE(window.has_value());
  auto surface = shell::create_surface(*window);
  ASSERT_TRUE(surface.has_value());
  shell::Size const first = shell::client_size(*window);
  shell::Size const sizes[] = {first, {first.width + 160, first.height + 90}, {first.width - 20, first.height + 3},
                               first};
  uint32_t seed = 0;
  for (shell::Size const size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    shell::set_client_size(*window, size);
    ASSERT_TRUE(server_has(*window, size));
    uint64_t const made = surface->reallocations();
    ASSERT_TRUE(shell::resize_surface(*surface, shell::client_size(*window)).has_value());
    ASSERT_EQ(surface->size(), size);
    EXPECT_EQ(surface->reallocations(), made + 1);  // each size differs from the one before
    draw_frame(*surface, ++seed);
    ASSERT_TRUE(shell::present(*surface).has_value());
    EXPECT_TRUE(window_shows(*window, *surface));
  }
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
    } else {
      // A new buffer is black.
      for (uint32_t const pixel : surface->pixels()) ASSERT_EQ(pixel, 0u);
    }
    for (uint32_t& pixel : surface->pixels()) pixel = 0x3A5B7C;
  }
  struct Bad {
    shell::Size size;
  } const bad[] = {{{0, 48}}, {{64, 0}}, {{-1, 10}}, {{65536, 10}}};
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
