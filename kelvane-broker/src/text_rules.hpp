// The broker's rules for the texts of calls and items: trimming Unicode white space, counting
// and cutting by characters (Unicode scalar values), full Unicode lower-casing, and reading a
// stored text with its broken bytes replaced.
#pragma once
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/core/unicode.hpp"

namespace kelvane::broker::rules {

inline std::string_view trim(std::string_view text) { return text::trim_white_space(text); }

// A byte that starts no well-formed character counts as one.
inline std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    auto c = text::decode_utf8(text, at);
    at += c ? c->second : 1;
  }
  return count;
}

// The first n characters.
inline std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    auto c = text::decode_utf8(text, at);
    at += c ? c->second : 1;
  }
  return text.substr(0, at);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

// Full lower-casing in the root locale; texts too long for the shared routine go character by
// character (they then miss only the final-sigma rule, which no stored text of that length can
// be compared with).
inline std::string lower(std::string_view text) {
  // ASCII letters lower-case to ASCII letters and nothing else changes, so most titles and
  // addresses need no Unicode tables at all.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  if (text.size() <= unicode::MAX_TEXT) {
    std::string out(3 * text.size() + 4, '\0');
    auto written = unicode::lower_text(text, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    if (written) {
      out.resize(*written);
      return out;
    }
  }
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    auto c = text::decode_utf8(text, at);
    if (!c) {
      out += text[at++];
      continue;
    }
    auto lowered = unicode::lower_char(c->first);
    for (uint8_t i = 0; i < lowered.count; ++i) {
      char encoded[4];
      out.append(encoded, text::encode_utf8(lowered.chars[i], encoded));
    }
    at += c->second;
  }
  return out;
}

// The text with every byte that starts no well-formed character replaced by U+FFFD.
inline std::string replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto c = text::decode_utf8(text, at);
    if (!c) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out.append(text.substr(at, c->second));
    at += c->second;
  }
  return out;
}

template <std::size_t N>
std::string replaced(FixedText<N> const& text) {
  auto raw = text.raw();
  return replaced(std::string_view(reinterpret_cast<char const*>(raw.data()), raw.size()));
}

}  // namespace kelvane::broker::rules
