// Runs of pixels in one row: one colour word stored, or one colour blended at one weight,
// several pixels at a time. The wide forms are chosen when the processor has them; every form
// gives the same pixels as the one-pixel loop.
#include "runs.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "kelvane/raster/canvas.hpp"

namespace kelvane::raster {

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t fill_pixels_avx2(uint32_t* pixels, std::size_t count, uint32_t colour) {
  __m256i const word = _mm256_set1_epi32(static_cast<int>(colour));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i), word);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i + 8), word);
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t blend_run_avx2(uint32_t* pixels, std::size_t count, __m128i source4,
                                                            uint32_t keep) {
  __m256i const source = _mm256_broadcastsi128_si256(source4);
  __m256i const weight = _mm256_set1_epi16(static_cast<int16_t>(keep));
  __m256i const zero = _mm256_setzero_si256();
  __m256i const no_top = _mm256_set1_epi32(0x00FFFFFF);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i const d = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(pixels + i));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), weight), source);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), weight), source);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i), _mm256_and_si256(_mm256_packus_epi16(lo, hi), no_top));
  }
  return i;
}
#endif

}  // namespace

void fill_pixels(uint32_t* pixels, std::size_t count, uint32_t colour) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (count >= 16 && __builtin_cpu_supports("avx2")) i = fill_pixels_avx2(pixels, count, colour);
#endif
  std::fill(pixels + i, pixels + count, colour);
}

void blend_run(uint32_t* pixels, std::size_t count, uint32_t colour, uint32_t a) {
  std::size_t i = 0;
#if defined(__SSE2__)
  auto const mix = [&](uint32_t shift) { return static_cast<int16_t>(a * ((colour >> shift) & 0xFF) + 128); };
  __m128i const source = _mm_setr_epi16(mix(0), mix(8), mix(16), 0, mix(0), mix(8), mix(16), 0);
#if defined(__x86_64__)
  if (count >= 8 && __builtin_cpu_supports("avx2")) i = blend_run_avx2(pixels, count, source, 255 - a);
#endif
  __m128i const weight = _mm_set1_epi16(static_cast<int16_t>(255 - a));
  __m128i const zero = _mm_setzero_si128();
  __m128i const no_top = _mm_set1_epi32(0x00FFFFFF);
  auto const channels = [&](__m128i d) {
    __m128i const t = _mm_add_epi16(_mm_mullo_epi16(d, weight), source);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 4 <= count; i += 4) {
    __m128i const d = _mm_loadu_si128(reinterpret_cast<__m128i const*>(pixels + i));
    __m128i const mixed =
        _mm_packus_epi16(channels(_mm_unpacklo_epi8(d, zero)), channels(_mm_unpackhi_epi8(d, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_and_si128(mixed, no_top));
  }
#endif
  for (; i < count; ++i) pixels[i] = blend(pixels[i], colour, a);
}

}  // namespace kelvane::raster
