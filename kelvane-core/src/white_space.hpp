// Trimming of typed and pasted text: the characters with the Unicode White_Space property
// are removed at both ends. Bytes that are not well-formed UTF-8 stop the trim.
#pragma once
#include <string_view>

#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"

namespace kelvane::text::detail {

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

}  // namespace kelvane::text::detail
