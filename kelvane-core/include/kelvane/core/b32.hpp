// The two base32 codings of the vault core and the character classes of revealed passwords.
//
// Ids (and the Secret Key) are written as Crockford base32, "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
// in lower case, 26 characters for 16 bytes; they are read in either case with I and L as 1
// and O as 0. Two-step setup keys are read as RFC 4648 base32 (A-Z, 2-7), forgiving the spaces,
// dashes, invisible characters and padding that people paste along with them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"

namespace kelvane::b32 {

inline constexpr std::size_t ID_BYTES = 16;
inline constexpr std::size_t ID_TEXT = 26;

// The id text is a plain array of 26 lower-case ASCII characters, without a terminator; an id
// is not a secret, so it needs no wipe. id_view gives it as a string.
using IdText = std::array<char, ID_TEXT>;

IdText encode_id(std::span<uint8_t const, ID_BYTES> id);
inline std::string_view id_view(IdText const& text) { return {text.data(), text.size()}; }

// Reads exactly ceil(8n / 5) characters into the n bytes of out, or Damaged for a wrong
// length, a character outside the alphabet or non-zero bits left over. Callers that need the
// canonical text compare encode_id of the result with the input themselves. On failure out is
// zeroed (the Secret Key is read this way).
[[nodiscard]] CoreStatus decode_id(std::string_view text, std::span<uint8_t> out);

// Reads an RFC 4648 base32 setup key into out: the number of bytes written, BadInput (empty,
// not UTF-8, a character outside the alphabet, data after padding, not one whole byte) or
// NoSpace (more bytes than out holds). On failure out is zeroed.
[[nodiscard]] std::expected<std::size_t, CoreError> decode_rfc4648(std::string_view text, std::span<uint8_t> out);

// How the screens colour a character of a revealed password.
enum class CharKind : uint8_t { Letter = 0, Digit = 1, Other = 2 };
struct CharClass {
  CharKind kind;
  uint8_t digit;  // 0-9 for an ASCII digit, else 0
};
// Letter: an ASCII letter or any character with the Alphabetic property; Digit: '0'-'9' only
// (other scripts' digits are Other).
CharClass char_class(char32_t c);

}  // namespace kelvane::b32
