// Helpers of the readers of text that people type or paste (dates, setup keys, links, the
// account e-mail, work-item keys): trimming Unicode white space (the White_Space property) at
// both ends, comparing words with only A-Z folded, and the test that a text names a work item
// or a web page. Bytes that are not well-formed UTF-8 stop the trim.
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

// True for a work-item key such as OTH-2151 (1 to 10 capitals and digits beginning with a
// capital, a hyphen, 1 to 7 digits) or an http(s) link of at least 11 bytes, after white space
// is trimmed from both ends; at most 300 bytes and no white space inside. The interface checks
// what the owner typed with it and the desktop program checks again before it writes the note,
// so the two always agree.
bool is_ticket_or_link(std::string_view text);

}  // namespace kelvane::text
