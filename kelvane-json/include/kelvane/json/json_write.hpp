// JSON writing: the pieces every writer of the system builds its records from, and the writers
// of generic values (compact, sorted, indented, canonical). Every string goes through
// write_string, the one escape routine. Everything appends to a byte buffer; only the canonical
// writer can refuse a value.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"

namespace kelvane::json {

// A quoted JSON string. Double quote, backslash and control characters are escaped (\b \f \n
// \r \t, else \u00xx); nothing else is. Bytes that are not well-formed UTF-8 are written as
// U+FFFD each, so the output is always text that the reader accepts.
void write_string(std::string_view text, std::string& out);

void write_unsigned(uint64_t value, std::string& out);
void write_signed(int64_t value, std::string& out);

// The shortest decimal that reads back as the same number: plain notation with at least one
// fraction digit ("5.0", "0.25", "1234.5") while the number has at most 16 integer digits and
// no more than 4 zeros after the point, exponent notation otherwise ("1e30", "1.5e-7").
// JSON has no infinities or NaN: those are written as null.
void write_float(double value, std::string& out);

// Compact, every member of every object in the order it holds them, repeated names included:
// the text reads back as the same value.
void write_value(Value const& value, std::string& out);

// How a writer orders an object's members, and what it does with a name given more than once.
enum class Members : uint8_t {
  AsHeld,           // the object's order, every member
  SortedKeepAll,    // by name in byte order; a repeated name's members stay, in their order, so a
                    // reader of the text finds what a reader of the value found
  SortedLastValue,  // by name in byte order; a repeated name once, with its last value, as a
                    // reader that takes an object as a map reads it
};

enum class Layout : uint8_t {
  Compact,   // no white space anywhere
  Indented,  // two spaces per level, ": " after a name, each member and element on its own
             // line; an empty array or object stays "[]" or "{}"; no line feed after the last
             // bracket
};

void write(Value const& value, std::string& out, Members members, Layout layout);

// The canonical form two parties hash: compact, members by name in byte order, a repeated name
// once with its last value, and integers only. False when the value holds a floating-point
// number or an integer beyond 64 bits; `out` then holds the text up to that number.
[[nodiscard]] bool write_canonical(Value const& value, std::string& out);

}  // namespace kelvane::json
