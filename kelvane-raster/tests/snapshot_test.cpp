// Pictures for a person to look at: every text style at every scale, and the shapes. Written to
// KELVANE_TEST_OUTPUT; the checks here only make sure something sensible was drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/support/png_snapshot.hpp"

namespace kelvane::support {
namespace {

using raster::Canvas;

constexpr uint32_t PAPER = 0xFFFFFF;
constexpr uint32_t INK = 0x1B1F24;
constexpr uint32_t NIGHT = 0x1E2228;
constexpr uint32_t MOON = 0xE6E8EB;
constexpr uint32_t ACCENT = 0x2F6FEB;

// A canvas with its own pixels, at logical size w x h.
struct Panel {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  Canvas canvas;

  Panel(int32_t w, int32_t h, int32_t scale)
      : width(w * scale / 4), height(h * scale / 4),
        pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
        canvas(Canvas::make(pixels, width, height, scale).value()) {}
};

// Panels stacked top to bottom on one sheet.
struct Sheet {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;

  void add(Panel const& p) {
    int32_t const new_width = std::max(width, p.width);
    std::vector<uint32_t> grown(static_cast<std::size_t>(new_width) * static_cast<std::size_t>(height + p.height), 0x808080);
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(pixels.begin() + y * width, width, grown.begin() + y * new_width);
    for (int32_t y = 0; y < p.height; ++y)
      std::copy_n(p.pixels.begin() + y * p.width, p.width, grown.begin() + (height + y) * new_width);
    pixels = std::move(grown);
    width = new_width;
    height += p.height;
  }
  bool write(char const* name) const {
    std::filesystem::create_directories(KELVANE_TEST_OUTPUT);
    return write_png(std::string(KELVANE_TEST_OUTPUT) + "/" + name, pixels, width, height);
  }
};

// Literal UTF-8: dashes, curly quotes, bullet, minus and Latin letters beyond ASCII.
constexpr char const* SAMPLES[10] = {
    "Style 0 — The quick brown fox jumps over the lazy dog. 0123456789",
    "Style 1 — Sign-in saved “Café München” • Łódź, Ærøskøbing",
    "Style 2 — Bold label: Allow once – Deny",
    "Style 3 — Passwords, keys and notes ‘kept’ © ½ − 5",
    "Style 4 — Bold heading with Ångström",
    "Style 5 — Section title",
    "Style 6 — Page title Kelvane",
    "Style 7 mono: aB3$%&*(){}[] — x != y",
    "Style 8 mono bold: 7Hq2-Lm9x",
    "Style 9: 123 456",
};

void draw_styles(Canvas& canvas, int32_t x, int32_t y, int32_t width, uint32_t ink, uint32_t guide) {
  for (uint8_t style = 0; style < 10; ++style) {
    int32_t const box = raster::style_line_box(style);
    canvas.fill_round_rect({x - 4, y, 2, box}, 0, guide);  // the line box
    canvas.text(x, y, style, ink, SAMPLES[style]);
    y += box + 4;
  }
  // A long text cut with an ellipsis at a marked width.
  canvas.fill_round_rect({x + width, y, 1, 20}, 0, guide);
  canvas.text_clipped(x, y, 1, ink, "This line is much too long for its column and ends with an ellipsis", width);
}

TEST(Snapshot, TextStylesAtEveryScale) {
  Sheet sheet;
  for (int32_t scale : {4, 5, 6, 8}) {
    Panel light(720, 360, scale);
    light.canvas.clear(PAPER);
    light.canvas.text(8, 2, 0, ACCENT, scale == 4 ? "scale 4" : scale == 5 ? "scale 5" : scale == 6 ? "scale 6" : "scale 8");
    draw_styles(light.canvas, 16, 20, 300, INK, 0xD0D7DE);
    sheet.add(light);
    // Each scale also on its own, so the small sizes can be looked at pixel for pixel.
    Sheet single;
    single.add(light);
    EXPECT_TRUE(single.write(("text-styles-scale" + std::to_string(scale) + ".png").c_str()));
    Panel dark(720, 140, scale);
    dark.canvas.clear(NIGHT);
    for (uint8_t style : {1, 3, 7}) dark.canvas.text(16, 8 + (style == 1 ? 0 : style == 3 ? 40 : 80), style, MOON, SAMPLES[style]);
    sheet.add(dark);
    EXPECT_GT(light.canvas.text_width(9, SAMPLES[9]), 0);
  }
  EXPECT_TRUE(sheet.write("text-styles.png"));
}

TEST(Snapshot, Shapes) {
  Sheet sheet;
  for (int32_t scale : {4, 5, 6, 8}) {
    Panel p(520, 100, scale);
    p.canvas.clear(PAPER);
    p.canvas.fill_round_rect({10, 10, 120, 36}, 8, ACCENT);
    p.canvas.text(24, 16, 2, PAPER, "Button");
    p.canvas.push_clip({10, 54, 60, 36});  // a fill clipped to the outline's left half
    p.canvas.fill_round_rect({10, 54, 120, 36}, 8, 0xF2CC60);
    p.canvas.pop_clip();
    p.canvas.stroke_round_rect({10, 54, 120, 36}, 8, 1, 0x8C959F);
    p.canvas.fill_round_rect({150, 10, 80, 24}, 12, 0x1A7F37);
    p.canvas.fill_round_rect_alpha({150, 44, 80, 46}, 10, 0xCF222E, 60);
    p.canvas.stroke_round_rect({240, 10, 80, 80}, 40, 3, INK);
    int32_t x = 350;
    for (uint32_t per_mille : {0u, 250u, 625u, 1000u}) {
      p.canvas.ring(x, 50, 18, 4, per_mille, ACCENT, 0xD0D7DE);
      x += 44;
    }
    sheet.add(p);
  }
  EXPECT_TRUE(sheet.write("shapes.png"));
}

}  // namespace
}  // namespace kelvane::support
