#include "screen_kit/golden.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvane/support/png_snapshot.hpp"

namespace kelvane::view::testing {

namespace {

constexpr uint32_t MARK = 0xFF0000;

uint32_t faded(uint32_t p) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) out |= ((((p >> shift) & 0xFF) + 3 * 255) / 4) << shift;
  return out;
}

}  // namespace

bool updating_goldens() {
  char const* value = std::getenv("KELVANE_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

GoldenResult compare_golden(std::string const& fixtures, std::string const& output, std::string const& name,
                            std::span<uint32_t const> pixels, int32_t width, int32_t height) {
  namespace fs = std::filesystem;
  std::string const golden = fixtures + "/" + name + ".png";
  if (updating_goldens()) {
    fs::create_directories(fs::path(golden).parent_path());
    if (!support::write_png(golden, pixels, width, height)) return {false, "could not write " + golden};
    return {true, {}};
  }
  fs::path const out_dir = fs::path(output);
  std::string const actual = (out_dir / (name + ".actual.png")).string();
  fs::create_directories(fs::path(actual).parent_path());

  // Kept from one comparison to the next: a new buffer of millions of pixels is fresh memory the
  // system faults in page by page, which under AddressSanitizer cost more than the comparison.
  static std::vector<uint32_t> expected;
  int32_t ew = 0, eh = 0;
  if (!support::read_png(golden, expected, ew, eh)) {
    support::write_png(actual, pixels, width, height);
    return {false, "no golden picture " + golden + " (look at " + actual +
                       "; run with KELVANE_UPDATE_GOLDEN=1 to commit it)"};
  }
  if (ew != width || eh != height) {
    support::write_png(actual, pixels, width, height);
    return {false, name + ": size " + std::to_string(width) + "x" + std::to_string(height) + ", golden " +
                       std::to_string(ew) + "x" + std::to_string(eh) + " (actual: " + actual + ")"};
  }
  // The difference picture is made only for a mismatch: most comparisons match, and a picture
  // of millions of pixels costs more than the comparison.
  std::size_t differing = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if ((pixels[i] & 0xFFFFFF) != expected[i] && differing++ == 0) first = i;
  }
  if (differing == 0) return {true, {}};
  std::vector<uint32_t> difference(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    difference[i] = (pixels[i] & 0xFFFFFF) == expected[i] ? faded(pixels[i]) : MARK;
  std::string const diff = (out_dir / (name + ".diff.png")).string();
  support::write_png(actual, pixels, width, height);
  support::write_png(diff, difference, width, height);
  auto const w = static_cast<std::size_t>(width);
  return {false, name + ": " + std::to_string(differing) + " pixels differ, the first at (" +
                     std::to_string(first % w) + ", " + std::to_string(first / w) + ") (actual: " + actual +
                     ", difference: " + diff + ")"};
}

}  // namespace kelvane::view::testing
