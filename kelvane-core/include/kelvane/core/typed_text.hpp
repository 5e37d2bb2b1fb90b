// Helpers of the readers of text that people type or paste (dates, setup keys, links, the
// account e-mail): trimming Unicode white space (the White_Space property) at both ends, and
// comparing words with only A-Z folded. Bytes that are not well-formed UTF-8 stop the trim.
#pragma once
#include <string_view>

#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"

namespace kelvane::text {

inline std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto c = decode_utf8(s, 0);
    if (!c || !unicode::is_white_space(c->first)) break;
    s.remove_prefix(c->second);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto c = decode_utf8(s, start);
    if (!c || start + c->second != s.size() || !unicode::is_white_space(c->first)) break;
    s.remove_suffix(c->second);
  }
  return s;
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

inline bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace kelvane::text
