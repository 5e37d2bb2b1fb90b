#include "kelvane/json/json_write.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "kelvane/core/text.hpp"

namespace kelvane::json {

void write_string(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t at = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
  auto flush = [&] { out.append(text.data() + run, at - run); };
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      if (auto decoded = text::decode_utf8(text, at)) {
        at += decoded->second;
        continue;
      }
      flush();
      out += "\xEF\xBF\xBD";
      run = ++at;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    run = ++at;
  }
  flush();
  out += '"';
}

void write_unsigned(uint64_t value, std::string& out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void write_signed(int64_t value, std::string& out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void write_float(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form, "d.ddde±XX"; the
  // notation is then chosen from the digit count and the decimal exponent.
  char scientific[40];
  auto end = std::to_chars(scientific, scientific + sizeof scientific, value,
                           std::chars_format::scientific).ptr;
  std::string_view s(scientific, static_cast<std::size_t>(end - scientific));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  std::size_t e = s.find('e');
  std::string digits(1, s.front());
  if (e > 1) digits.append(s.substr(2, e - 2));
  int exponent = 0;
  std::string_view exponent_text = s.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The number is 0.<digits> times ten to the power `point`.
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    write_signed(point - 1, out);
  }
}

void write_value(Value const& value, std::string& out) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += std::get<bool>(value.data) ? "true" : "false"; break;
    case Kind::Unsigned: write_unsigned(std::get<uint64_t>(value.data), out); break;
    case Kind::Signed: write_signed(std::get<int64_t>(value.data), out); break;
    case Kind::Float: write_float(std::get<double>(value.data), out); break;
    case Kind::BigInteger: out += std::get<BigInteger>(value.data).text; break;
    case Kind::String: write_string(std::get<std::string>(value.data), out); break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (Value const& item : std::get<Array>(value.data)) {
        if (!first) out += ',';
        first = false;
        write_value(item, out);
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (Member const& member : std::get<Object>(value.data)) {
        if (!first) out += ',';
        first = false;
        write_string(member.key, out);
        out += ':';
        write_value(member.value, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace kelvane::json
