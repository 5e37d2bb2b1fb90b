// The Unicode tables the whole system shares, from ICU but for White_Space (a fixed list, so
// that trimming a text loads no ICU) and ASCII: the Alphabetic and White_Space properties, the numeric
// categories, normalisation form C (the account password is normalised
// before key derivation) and full lower-casing in the root locale (titles are sorted by it).
//
// The whole-text operations write UTF-8 into the caller's buffer and work through UTF-16
// scratch buffers on the stack, which are wiped before they return: a password passes through
// them. They take texts of at most MAX_TEXT bytes, the largest text capacity there is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::unicode {

inline constexpr std::size_t MAX_TEXT = 4096;

// ICU is opened at the first use of a function here that needs it (ASCII is answered without
// it), so a program that seldom needs it does not load it at start. This opens it now, for a
// program that must not allocate at that first use. A missing ICU ends the program with a sentence
// on standard error: these answers have no way to fail.
void open_tables();

// False for surrogates and values above U+10FFFF.
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);
// A number in any script: the general categories Nd, Nl and No (so "٣", "Ⅷ" and "½" count).
bool is_numeric(char32_t c);

// The full lower-case mapping of one character: one to three characters (U+0130 gives two).
// A value that is not a character maps to itself.
struct LowerChars {
  char32_t chars[3];
  uint8_t count;
};
LowerChars lower_char(char32_t c);

// Normalisation form C of a UTF-8 text, written as UTF-8 into out; the number of bytes
// written. BadInput when the text is not UTF-8; NoSpace when it is longer than MAX_TEXT or the
// result does not fit. On failure out is wiped.
[[nodiscard]] std::expected<std::size_t, CoreError> normalize_nfc(std::string_view text, std::span<uint8_t> out);

// Full lower-casing of a whole UTF-8 text in the root locale (so a final capital sigma becomes
// a final small sigma), written as UTF-8 into out; errors as for normalize_nfc.
[[nodiscard]] std::expected<std::size_t, CoreError> lower_text(std::string_view text, std::span<uint8_t> out);

// The same into a FixedText, which is replaced (the text may be the FixedText's own: it is
// read completely before anything is written); on failure it is left empty.
template <std::size_t N>
[[nodiscard]] CoreStatus normalize_nfc(std::string_view text, FixedText<N>& out);
template <std::size_t N>
[[nodiscard]] CoreStatus lower_text(std::string_view text, FixedText<N>& out);

namespace detail {
// Takes the result of a whole-text operation that wrote into the FixedText's bytes.
template <std::size_t N>
[[nodiscard]] CoreStatus take_written(std::expected<std::size_t, CoreError> written, FixedText<N>& out) {
  if (!written) {
    out.clear();
    return std::unexpected(written.error());
  }
  platform::secure_zero(out.bytes + *written, N - *written);
  out.length = *written;
  return {};
}
}  // namespace detail

template <std::size_t N>
[[nodiscard]] CoreStatus normalize_nfc(std::string_view text, FixedText<N>& out) {
  return detail::take_written(normalize_nfc(text, std::span<uint8_t>(out.bytes, N)), out);
}

template <std::size_t N>
[[nodiscard]] CoreStatus lower_text(std::string_view text, FixedText<N>& out) {
  return detail::take_written(lower_text(text, std::span<uint8_t>(out.bytes, N)), out);
}

}  // namespace kelvane::unicode
