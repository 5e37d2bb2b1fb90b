// Hexadecimal digits and the percent-encoding of URLs: the small byte codings that readers of
// keys, JSON escapes and addresses share.
#pragma once
#include <string_view>

namespace kelvane::text {

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-encoding (RFC 3986): the unreserved characters (ASCII letters and digits, "-", ".",
// "_", "~") stay as they are, every other byte becomes "%" and two upper-case hex digits.
// Appends with +=, so a secret can be encoded into a text that wipes itself.
template <class Text>
void append_percent_encoded(std::string_view bytes, Text& out) {
  constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto const c = static_cast<unsigned char>(ch);
    bool const unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
}

}  // namespace kelvane::text
