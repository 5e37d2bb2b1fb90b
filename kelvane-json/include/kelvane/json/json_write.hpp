// Compact JSON writing: the pieces every writer of the system builds its records from, and a
// writer of generic values. Everything appends to a byte buffer and cannot fail.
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

void write_value(Value const& value, std::string& out);

}  // namespace kelvane::json
