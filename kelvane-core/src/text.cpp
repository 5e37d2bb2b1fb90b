#include "kelvane/core/text.hpp"

#include <cstring>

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

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode_utf8(s, i);
    if (!d) return false;
    i += d->second;
  }
  return true;
}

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

// Folds 16 bytes at once: every byte in 'A'..'Z' gets the 0x20 bit.
inline void fold16(uint8_t const* in, uint8_t* out) {
  for (int i = 0; i < 16; ++i) out[i] = fold(in[i]);
}

inline bool equal_folded16(uint8_t const* hay, uint8_t const* folded_needle) {
  uint8_t block[16];
  fold16(hay, block);
  return std::memcmp(block, folded_needle, 16) == 0;
}

}  // namespace

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  auto const* hay = reinterpret_cast<uint8_t const*>(haystack.data());
  auto const* ndl = reinterpret_cast<uint8_t const*>(needle.data());
  std::size_t const n = needle.size();

  if (n < 16) {
    for (std::size_t at = 0; at + n <= haystack.size(); ++at) {
      std::size_t i = 0;
      while (i < n && fold(hay[at + i]) == fold(ndl[i])) ++i;
      if (i == n) return true;
    }
    return false;
  }

  // A window of 16 or more bytes is compared 16 bytes at a time; the last, partial block is an
  // overlapping compare of the window's final 16 bytes. The needle is folded block by block on
  // the fly so no buffer of its size is needed.
  for (std::size_t at = 0; at + n <= haystack.size(); ++at) {
    bool same = true;
    for (std::size_t off = 0; same; off += 16) {
      std::size_t block = off + 16 <= n ? off : n - 16;
      uint8_t folded_needle[16];
      fold16(ndl + block, folded_needle);
      same = equal_folded16(hay + at + block, folded_needle);
      if (off + 16 >= n) break;
    }
    if (same) return true;
  }
  return false;
}

void wipe_1024(std::span<uint8_t, 1024> buffer) { platform::secure_zero(buffer.data(), buffer.size()); }

}  // namespace kelvane::text
