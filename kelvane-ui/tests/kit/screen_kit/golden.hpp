// Golden pictures: drawing is integer arithmetic over a built-in font table, so a named state
// draws the same pixels on every machine and can be compared exactly with a committed PNG.
// With KELVANE_UPDATE_GOLDEN=1 in the environment the committed picture is (re)written instead,
// on purpose; a mismatch writes the actual picture and a difference picture (differing pixels
// red over a faded copy) to the test output folder.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kelvane::view::testing {

struct GoldenResult {
  bool ok;
  std::string message;  // what differed and where the pictures went; empty when equal
};

// Compares pixels with `<fixtures>/<name>.png`; the pictures of a mismatch go to
// `<output>/<name>.actual.png` and `<output>/<name>.diff.png`. A name may hold folders
// ("golden/approval-light-4").
GoldenResult compare_golden(std::string const& fixtures, std::string const& output, std::string const& name,
                            std::span<uint32_t const> pixels, int32_t width, int32_t height);

bool updating_goldens();

}  // namespace kelvane::view::testing
