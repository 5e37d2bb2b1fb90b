#include "screen_kit/window.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view::testing {

namespace {

raster::Canvas canvas_over(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t scale) {
  return raster::Canvas::make(pixels, width, height, scale).value();
}

}  // namespace

Window::Window(int32_t w, int32_t h, int32_t s)
    : logical_width(w),
      logical_height(h),
      scale(s),
      width(w * s / 4),
      height(h * s / 4),
      pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0),
      canvas(canvas_over(pixels, width, height, s)) {}

uint32_t Window::at(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000;  // outside: no colour word has a top byte
  return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

uint32_t Window::at_logical(int32_t x, int32_t y) const {
  return at(static_cast<int32_t>(raster::to_device(x, scale)), static_cast<int32_t>(raster::to_device(y, scale)));
}

void Window::draw(ui::Ui& ui, host::ItemSource const& items, DrawLog const* log) {
  view::draw(ui, items, canvas, log);
}

void Window::draw_bar(bar::BarState& state, DrawLog const* log) { bar::draw(state, canvas, log); }

Window& reused_window(int32_t logical_width, int32_t logical_height, int32_t scale) {
  static std::map<std::tuple<int32_t, int32_t, int32_t>, std::unique_ptr<Window>> windows;
  std::unique_ptr<Window>& window = windows[{logical_width, logical_height, scale}];
  if (window)
    std::fill(window->pixels.begin(), window->pixels.end(), 0);
  else
    window = std::make_unique<Window>(logical_width, logical_height, scale);
  return *window;
}

}  // namespace kelvane::view::testing
