// What one frame costs: a full-window fill, the rounded cards of a screen, and a screenful of
// text (6,000 glyphs) at 100 %.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "kelvane/raster/canvas.hpp"

namespace {

using kelvane::raster::Canvas;

constexpr int32_t WIDTH = 1120;
constexpr int32_t HEIGHT = 740;

void FillFrame(benchmark::State& state) {
  std::vector<uint32_t> pixels(WIDTH * HEIGHT);
  auto canvas = Canvas::make(pixels, WIDTH, HEIGHT, 4).value();
  uint32_t colour = 0;
  for (auto _ : state) {
    canvas.fill_round_rect({0, 0, WIDTH, HEIGHT}, 12, colour++);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}
BENCHMARK(FillFrame);

void TranslucentCards(benchmark::State& state) {
  std::vector<uint32_t> pixels(WIDTH * HEIGHT, 0xF6F8FA);
  auto canvas = Canvas::make(pixels, WIDTH, HEIGHT, 4).value();
  for (auto _ : state) {
    for (int32_t row = 0; row < 10; ++row) {
      canvas.fill_round_rect_alpha({240, 20 + row * 70, 860, 64}, 16, 0x2F6FEB, 24);
      canvas.stroke_round_rect({240, 20 + row * 70, 860, 64}, 16, 1, 0xD0D7DE);
    }
    canvas.ring(60, 60, 20, 4, 620, 0x2F6FEB, 0xD0D7DE);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(TranslucentCards);

void DrawGlyphs(benchmark::State& state) {
  std::vector<uint32_t> pixels(WIDTH * HEIGHT, 0xFFFFFF);
  auto canvas = Canvas::make(pixels, WIDTH, HEIGHT, 4).value();
  // 60 lines of 100 characters in the body style.
  std::string const text =
      "The quick brown fox jumps over the lazy dog; Kelvane keeps 12 secrets safe. Café — abcdefghijklmnopq";
  for (auto _ : state) {
    for (int32_t y = 0; y < 60; ++y) canvas.text(8, y * 12, 1, 0x1B1F24, text);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 6000);
}
BENCHMARK(DrawGlyphs);

}  // namespace
