// The project's one JSON reader: strict RFC 8259 over UTF-8, read into generic values.
//
// Everything that reads JSON goes through here (agent calls, MCP messages, settings files,
// hook input), so every reader of the system refuses the same texts with the same messages.
// Objects keep their members in document order, duplicates included: what a repeated key
// means is the caller's decision. Numbers are classified as they are written: one with a
// fraction or an exponent is Float; one without is an integer, Unsigned (0 and up, "-0"
// included) or Signed (below 0), or BigInteger with its text as written when 64 bits cannot
// hold it, so that a message names such a number as it came and writing gives it back unchanged.
// Arrays and objects together may nest 127 deep; the 128th level is refused.
//
// Writing lives in json_write.hpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::json {

struct Value;
struct Member;

// An integer beyond the 64-bit kinds, as written ("18446744073709551616", "-9223372036854775809").
struct BigInteger {
  std::string text;
  bool operator==(BigInteger const&) const = default;
};

using Array = std::vector<Value>;
using Object = std::vector<Member>;

// The order of the alternatives of Value::data.
enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object, BigInteger };

struct Value {
  // Signed holds only negative integers; Float only numbers written with a fraction or an
  // exponent.
  std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object, BigInteger>
      data;

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool operator==(Value const&) const = default;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(Member const&) const = default;
};

// Entering an array or object spends one unit, leaving gives it back; entering with one unit
// left fails with "recursion limit exceeded".
inline constexpr int nesting_budget = 128;

// A syntax error: the reader's message and where it stopped. The line counts from 1; the
// column is the number of bytes of that line up to and including the byte at the point
// (0 when the point is the start of a line).
struct Error {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(Error const&) const = default;
};

// "<message> at line <L> column <C>", the form in which a syntax error reaches a person.
std::string error_text(Error const& error);

// Reads one whole JSON text: whitespace, one value, whitespace, and nothing else
// ("trailing characters" otherwise).
[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

// The first member named key, or nullptr.
Value const* find(Object const& object, std::string_view key);

// The last member named key when the value is an object, else nullptr: how a reader that takes
// an object as a map (a repeated name by its last value) looks a member up.
Value const* find_last(Value const& value, std::string_view key);

// The words naming a value in an "invalid type" message: "null", "boolean `true`",
// "integer `-3`", "floating point `0.25`", "string \"a\\\"b\"", "sequence", "map".
std::string describe(Value const& value);

}  // namespace kelvane::json
