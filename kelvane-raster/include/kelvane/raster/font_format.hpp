// The layout of the built-in font table, shared by the renderer that reads it and by the
// generator (tools/fontgen) that writes it. Everything here is plain constants: no library
// code, so the generator can include it without linking the renderer.
//
// Table: "KVF1", u16 face count, the face entries (16 bytes each), the glyph records (20 bytes
// each, one run per face sorted by code point, runs in face order), then the coverage bitmaps
// one after another in record order. Numbers are little-endian and records are not aligned.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::raster {

inline constexpr uint8_t FONT_MAGIC[4] = {'K', 'V', 'F', '1'};
inline constexpr std::size_t FONT_HEADER_SIZE = 6;
inline constexpr std::size_t FONT_FACE_SIZE = 16;
inline constexpr std::size_t FONT_GLYPH_SIZE = 20;

enum FontFamily : uint8_t { FamilyRegular = 0, FamilyBold = 1, FamilyMono = 2, FamilyMonoBold = 3 };

struct FaceKind {
  uint8_t family;
  uint8_t pixel_size;
};

// The ten family and size pairs in table order; each appears at every scale of FONT_SCALES,
// so entry i of the table is FONT_FACE_LIST[i / 4] at FONT_SCALES[i % 4].
inline constexpr std::array<FaceKind, 10> FONT_FACE_LIST = {{
    {FamilyRegular, 12}, {FamilyRegular, 14}, {FamilyRegular, 16},
    {FamilyBold, 14}, {FamilyBold, 16}, {FamilyBold, 20}, {FamilyBold, 28},
    {FamilyMono, 16}, {FamilyMonoBold, 20}, {FamilyMonoBold, 32},
}};
inline constexpr std::array<uint8_t, 4> FONT_SCALES = {4, 5, 6, 8};
inline constexpr std::size_t FONT_FACE_COUNT = FONT_FACE_LIST.size() * FONT_SCALES.size();

namespace detail {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The typographic signs every face carries: dashes, curly quotes, bullet, ellipsis, minus.
inline constexpr std::array<char32_t, 9> FONT_SIGNS = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C,
                                                       0x201D, 0x2022, 0x2026, 0x2212};
// Latin-1 and Latin Extended-A without the soft hyphen and the deprecated 'n (U+0149).
inline constexpr std::array<CodePointRange, 4> PROPORTIONAL_RANGES = {
    {{0x20, 0x7E}, {0xA0, 0xAC}, {0xAE, 0x148}, {0x14A, 0x17F}}};
inline constexpr std::array<CodePointRange, 1> MONO_RANGES = {{{0x20, 0x7E}}};

template <std::size_t N, std::size_t R>
constexpr std::array<char32_t, N> code_point_set(std::array<CodePointRange, R> const& ranges) {
  std::array<char32_t, N> out{};
  std::size_t n = 0;
  for (auto const& range : ranges)
    for (char32_t c = range.first; c <= range.last; ++c) out[n++] = c;
  for (char32_t c : FONT_SIGNS) out[n++] = c;
  return out;
}

}  // namespace detail

// The code points of each family, ascending: 326 for the proportional families, 104 for mono.
inline constexpr std::array<char32_t, 326> PROPORTIONAL_CODE_POINTS =
    detail::code_point_set<326>(detail::PROPORTIONAL_RANGES);
inline constexpr std::array<char32_t, 104> MONO_CODE_POINTS = detail::code_point_set<104>(detail::MONO_RANGES);
static_assert(PROPORTIONAL_CODE_POINTS.back() == 0x2212 && MONO_CODE_POINTS.back() == 0x2212,
              "a code-point set does not fill its array exactly");

constexpr std::span<char32_t const> family_code_points(uint8_t family) {
  if (family == FamilyMono || family == FamilyMonoBold) return MONO_CODE_POINTS;
  return PROPORTIONAL_CODE_POINTS;
}

}  // namespace kelvane::raster
