#include "kelvane/core/text.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::text {

std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::string_view s, std::size_t at) {
  if (at >= s.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) return std::pair{char32_t(lead), std::size_t{1}};
  std::size_t n;
  char32_t c;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) { n = 2; c = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { n = 3; c = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { n = 4; c = lead & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (s.size() - at < n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, n};
}

std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode_utf8(s, i);
    if (!d) return i;
    i += d->second;
  }
  return i;
}

bool is_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

std::size_t cut_at_char_boundary(std::string_view s, std::size_t room) {
  std::size_t n = std::min(room, s.size());
  while (n > 0 && n < s.size() && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

namespace {

inline uint8_t fold(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b | 0x20) : b; }

// True when the 16 bytes at a and at b are equal after folding A-Z to a-z on both sides.
inline bool same_folded16(uint8_t const* a, uint8_t const* b) {
#if defined(__SSE2__)
  auto folded = [](__m128i x) {
    // 'A'..'Z' move to -128..-103 as signed bytes; everything else lands at -102 or above.
    __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - 'A')));
    __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
    return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  };
  __m128i x = folded(_mm_loadu_si128(reinterpret_cast<__m128i const*>(a)));
  __m128i y = folded(_mm_loadu_si128(reinterpret_cast<__m128i const*>(b)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
#else
  uint8_t diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<uint8_t>(fold(a[i]) ^ fold(b[i]));
  return diff == 0;
#endif
}

// A window of 16 or more bytes is compared 16 bytes at a time; the last, partial block is an
// overlapping compare of the window's final 16 bytes.
bool same_folded_window(uint8_t const* window, uint8_t const* needle, std::size_t n) {
  std::size_t off = 0;
  for (; off + 16 <= n; off += 16)
    if (!same_folded16(window + off, needle + off)) return false;
  return off == n || same_folded16(window + n - 16, needle + n - 16);
}

}  // namespace

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  auto const* hay = reinterpret_cast<uint8_t const*>(haystack.data());
  auto const* ndl = reinterpret_cast<uint8_t const*>(needle.data());
  std::size_t const n = needle.size();
  std::size_t const last_start = haystack.size() - n;
  uint8_t const first = fold(ndl[0]);

  for (std::size_t at = 0; at <= last_start; ++at) {
    if (fold(hay[at]) != first) continue;
    if (n < 16) {
      std::size_t i = 1;
      while (i < n && fold(hay[at + i]) == fold(ndl[i])) ++i;
      if (i == n) return true;
    } else if (same_folded_window(hay + at, ndl, n)) {
      return true;
    }
  }
  return false;
}

void wipe_1024(std::span<uint8_t, 1024> buffer) { platform::secure_zero(buffer.data(), buffer.size()); }

}  // namespace kelvane::text
