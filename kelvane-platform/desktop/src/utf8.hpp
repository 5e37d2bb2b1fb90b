// Walking UTF-8 for the shell's own small needs (the clipboard's Latin-1 target, the paths of
// desktop entries). Internal to the desktop shell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::platform::shell::utf8 {

// Calls visit with each code point of valid UTF-8 and answers true; stops at the first
// malformed, overlong or surrogate sequence and answers false.
template <class Visit>
bool each_code_point(std::span<uint8_t const> text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    uint8_t const b = text[i];
    uint32_t cp = 0;
    std::size_t n = 0;
    if (b < 0x80) cp = b, n = 1;
    else if (b >= 0xC2 && b <= 0xDF) cp = b & 0x1Fu, n = 2;
    else if (b >= 0xE0 && b <= 0xEF) cp = b & 0x0Fu, n = 3;
    else if (b >= 0xF0 && b <= 0xF4) cp = b & 0x07u, n = 4;
    else return false;
    if (text.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3Fu);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    visit(cp);
    i += n;
  }
  return true;
}

}  // namespace kelvane::platform::shell::utf8
