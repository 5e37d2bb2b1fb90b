// Fixed-capacity texts: inline UTF-8 with a capacity of N bytes, no heap storage, a zero tail
// after the text at all times, and a wipe whenever the contents are replaced or go away.
// Also the case-insensitive search of the item list and the 1024-byte wipe.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kelvane/core/error.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::text {

// True when bytes is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// The length of the longest prefix of bytes that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Decodes the character at bytes[at]; returns the code point and its length, or none when the
// bytes there are not one well-formed character.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::string_view bytes, std::size_t at);

// Writes the UTF-8 encoding of c into out (at least 4 bytes); returns its length, 0 for a
// surrogate or a value above U+10FFFF.
std::size_t encode_utf8(char32_t c, char* out);

// The length of the longest prefix of `bytes` that is at most `room` bytes and ends at a char
// boundary (never inside a multi-byte character).
std::size_t cut_at_char_boundary(std::string_view bytes, std::size_t room);

// True when the needle occurs in the haystack at any byte offset, with A-Z folded to a-z on
// both sides and every other byte compared exactly. An empty needle is always found.
bool contains_ignore_case(std::string_view haystack, std::string_view needle);

// Sets every byte of a 1024-byte buffer to zero with stores that are not optimised away.
void wipe_1024(std::span<uint8_t, 1024> buffer);

// The operations through which text editing changes a FixedText of any capacity.
struct EditableText {
  bool (*push_char)(void* text, char32_t c);
  std::optional<char32_t> (*pop)(void* text);
  void (*clear)(void* text);
  void* text;
};

}  // namespace kelvane::text

namespace kelvane {

template <std::size_t N>
struct FixedText {
  static_assert(N > 0);
  uint8_t bytes[N] = {};
  uint64_t length = 0;

  FixedText() = default;
  explicit FixedText(std::string_view s) { set(s); }
  FixedText(FixedText const& other) { copy_from(other); }
  FixedText& operator=(FixedText const& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  ~FixedText() { platform::secure_zero(bytes, N); }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return used(); }
  bool empty() const { return length == 0; }
  std::span<uint8_t const> raw() const { return {bytes, used()}; }

  // Replaces the text with the longest prefix of s that fits and ends at a char boundary.
  // Bytes of s from the first one that is not well-formed UTF-8 on are left out, so the text
  // stays readable and editable whatever the caller passes.
  void set(std::string_view s) {
    s = s.substr(0, text::valid_utf8_prefix(s));
    std::size_t n = text::cut_at_char_boundary(s, N);
    auto const from = reinterpret_cast<std::uintptr_t>(s.data());
    auto const here = reinterpret_cast<std::uintptr_t>(bytes);
    if (n > 0 && from < here + N && from + s.size() > here) {
      // s is (part of) this very text: move it to the front, then wipe everything after it,
      // which leaves the same bytes as wiping first and copying.
      std::memmove(bytes, s.data(), n);
      platform::secure_zero(bytes + n, N - n);
      length = n;
      return;
    }
    clear();
    if (n > 0) std::memcpy(bytes, s.data(), n);
    length = n;
  }

  // The strict form for stored records: a text that does not fit is an error, never cut.
  [[nodiscard]] CoreStatus set_from_utf8(std::span<uint8_t const> data) {
    std::string_view s(reinterpret_cast<char const*>(data.data()), data.size());
    if (!text::is_utf8(s)) return std::unexpected(CoreError::Damaged);
    if (s.size() > N) return std::unexpected(CoreError::NoSpace);
    set(s);
    return {};
  }
  [[nodiscard]] CoreStatus set_from_utf8(std::string_view s) {
    return set_from_utf8(std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(s.data()), s.size()));
  }

  // The text, or the empty string when its bytes are not valid UTF-8 (or the length is
  // beyond the capacity, which only a record built byte by byte elsewhere can have).
  std::string_view as_str() const {
    if (length > N) return {};
    std::string_view s(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length));
    return text::is_utf8(s) ? s : std::string_view{};
  }

  // Appends the longest prefix of s that fits and ends at a char boundary (bytes from the
  // first one that is not well-formed UTF-8 on are left out); true when all of s was appended.
  bool push_str(std::string_view s) {
    std::size_t valid = text::valid_utf8_prefix(s);
    std::size_t n = text::cut_at_char_boundary(s.substr(0, valid), room());
    // The source may lie inside this text, but only before the length, so it never overlaps
    // the free bytes being written.
    if (n > 0) {
      std::memmove(bytes + used(), s.data(), n);
      length = used() + n;
    }
    return n == s.size();
  }

  // Appends the character's UTF-8 encoding only when all of it fits.
  bool push_char(char32_t c) {
    char encoded[4];
    std::size_t n = text::encode_utf8(c, encoded);
    if (n == 0 || n > room()) return false;
    return push_str(std::string_view(encoded, n));
  }

  std::optional<char32_t> pop() {
    if (length > N) return std::nullopt;
    std::string_view s(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length));
    if (s.empty() || !text::is_utf8(s)) return std::nullopt;
    std::size_t start = s.size() - 1;
    while (start > 0 && (bytes[start] & 0xC0) == 0x80) --start;
    auto decoded = text::decode_utf8(s, start);
    if (!decoded) return std::nullopt;
    platform::secure_zero(bytes + start, s.size() - start);
    length = start;
    return decoded->first;
  }

  void clear() {
    platform::secure_zero(bytes, N);
    length = 0;
  }

  // Appends printf-style output under the push_str rule; false when not all of it fitted.
  // The output passes through a stack buffer that is wiped afterwards. The format attribute
  // lets the compiler check every call's arguments against its format.
  [[gnu::format(printf, 2, 3)]] bool write(char const* format, ...) {
    char scratch[N + 8];
    std::va_list args;
    va_start(args, format);
    int wanted = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (wanted < 0) {
      platform::secure_zero(scratch, sizeof scratch);
      return false;
    }
    // At most N + 7 bytes came out; whatever lies beyond them cannot fit anyway, and the cut
    // at a char boundary only looks at the byte just after the room, which is within them.
    std::size_t produced = std::min(static_cast<std::size_t>(wanted), sizeof scratch - 1);
    bool whole = push_str(std::string_view(scratch, produced)) && produced == static_cast<std::size_t>(wanted);
    platform::secure_zero(scratch, sizeof scratch);
    return whole;
  }

  text::EditableText editable() {
    return text::EditableText{
        [](void* t, char32_t c) { return static_cast<FixedText*>(t)->push_char(c); },
        [](void* t) { return static_cast<FixedText*>(t)->pop(); },
        [](void* t) { static_cast<FixedText*>(t)->clear(); },
        this};
  }

  friend bool operator==(FixedText const& a, FixedText const& b) {
    if (a.length != b.length) return false;
    return std::memcmp(a.bytes, b.bytes, a.used()) == 0;
  }

 private:
  // The length as far as it can be trusted: never past the array.
  std::size_t used() const { return length <= N ? static_cast<std::size_t>(length) : N; }
  std::size_t room() const { return N - used(); }

  void copy_from(FixedText const& other) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = other.bytes[i];
    length = other.length;
  }
};

}  // namespace kelvane
