// The step-by-step reader under json::parse, for readers that must act
// while a text is still being read (the call reader stops at a second "op" member at once,
// before it has seen the rest of the body). Most readers want json::parse instead.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"

namespace kelvane::json::detail {

struct Reader {
  std::string_view bytes;
  std::size_t at = 0;  // bytes consumed so far
  int depth_left = nesting_budget;
  // True while reading inside an array or object that counted its entries ahead (see
  // count_rest); the ones inside it do not count again, so no byte is counted twice.
  bool counted_around = false;
};

// A list that reaches this many entries counts the rest ahead and takes room for all of them
// at once, instead of doubling into fresh memory again and again (in a 1 MiB call of short
// strings, the page faults of that growth cost more than the reading).
inline constexpr std::size_t count_ahead_after = 256;

// The entries still to come in the array or object being read, counted from the reader's
// position (between two entries) to its closing bracket: the commas at its own level. Strings
// and nested arrays and objects are skipped by their quotes and brackets alone; the count is
// only a size to reserve, and a malformed text fails when it is read.
std::size_t count_rest(Reader const& reader);

inline constexpr int end_of_text = -1;

// Skips whitespace (space, tab, line feed, carriage return) and returns the next byte without
// consuming it, or end_of_text.
int peek_past_whitespace(Reader& reader);

// An error whose point is the last byte consumed.
Error error_here(Reader const& reader, std::string_view message);
// An error whose point is the next byte, not yet consumed (the end when nothing is left).
Error error_at_next(Reader const& reader, std::string_view message);

// Reads one complete value starting after any whitespace.
[[nodiscard]] std::expected<Value, Error> read_value(Reader& reader);
// Reads a string whose opening quote is the next byte, and returns it unescaped.
[[nodiscard]] std::expected<std::string, Error> read_string(Reader& reader);

// The next byte is the opening "{" or "[": spends one nesting unit and consumes it.
[[nodiscard]] std::expected<void, Error> enter(Reader& reader);
void leave(Reader& reader);

// Moves to the next member of an object: true when a key follows (its quote not consumed),
// false when the object closed (its "}" consumed). `first` is true right after the "{".
[[nodiscard]] std::expected<bool, Error> next_member(Reader& reader, bool first);
// Consumes the ":" between a key and its value.
[[nodiscard]] std::expected<void, Error> member_colon(Reader& reader);
// Moves to the next element of an array: true when an element follows (not consumed), false
// when the array closed (its "]" consumed).
[[nodiscard]] std::expected<bool, Error> next_element(Reader& reader, bool first);

// After the value: only whitespace may follow.
[[nodiscard]] std::expected<void, Error> finish(Reader& reader);

}  // namespace kelvane::json::detail
