// Runs of pixels in one row, for the shapes and the clear.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kelvane::raster {

// Sets count pixels to the colour word, top byte and all.
void fill_pixels(uint32_t* pixels, std::size_t count, uint32_t colour);

// blend() over a run of pixels with one colour and weight, as a veil over the whole window
// needs it: several pixels at a time with every channel in a 16-bit lane (the mix and its
// rounding stay below 65536, so the results are blend()'s to the bit), the rest one by one.
// Bytes in memory are blue, green, red, then the top byte, which ends up zero.
void blend_run(uint32_t* pixels, std::size_t count, uint32_t colour, uint32_t a);

}  // namespace kelvane::raster
