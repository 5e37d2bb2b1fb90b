// The White_Space property as a fixed list, apart from the ICU tables: every program trims texts
// with it, and the console programs, which need nothing else of Unicode, then load no ICU at
// start. The property has had these 25 characters since Unicode 6.3; a test holds the list
// against ICU's.
#include "kelvane/core/unicode.hpp"

namespace kelvane::unicode {

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  if (c <= 0xA0) return c == 0x85 || c == 0xA0;
  if (c == 0x1680 || c == 0x3000) return true;
  if (c < 0x2000 || c > 0x205F) return false;
  return c <= 0x200A || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F;
}

}  // namespace kelvane::unicode
