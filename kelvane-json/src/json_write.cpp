#include "kelvane/json/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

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

namespace {

struct Style {
  Members members;
  Layout layout;
  bool integers_only;
};

// The members of an object in the order the style writes them.
std::vector<Member const*> ordered(Object const& object, Members order) {
  std::vector<Member const*> members;
  members.reserve(object.size());
  for (Member const& member : object) members.push_back(&member);
  if (order == Members::AsHeld) return members;
  // std::string compares its bytes as unsigned values: UTF-8 byte order, a prefix before every
  // longer name it begins.
  std::stable_sort(members.begin(), members.end(),
                   [](Member const* a, Member const* b) { return a->key < b->key; });
  if (order == Members::SortedLastValue) {
    auto const kept = std::unique(members.rbegin(), members.rend(),
                                  [](Member const* a, Member const* b) { return a->key == b->key; });
    members.erase(members.begin(), kept.base());
  }
  return members;
}

void new_line(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// False when an integers-only style meets another number; the text stops there.
bool write_styled(Value const& value, std::string& out, Style const& style, int depth) {
  bool const indented = style.layout == Layout::Indented;
  switch (value.kind()) {
    case Kind::Null: out += "null"; return true;
    case Kind::Bool: out += std::get<bool>(value.data) ? "true" : "false"; return true;
    case Kind::Unsigned: write_unsigned(std::get<uint64_t>(value.data), out); return true;
    case Kind::Signed: write_signed(std::get<int64_t>(value.data), out); return true;
    case Kind::Float:
      if (style.integers_only) return false;
      write_float(std::get<double>(value.data), out);
      return true;
    case Kind::BigInteger:
      if (style.integers_only) return false;
      out += std::get<BigInteger>(value.data).text;
      return true;
    case Kind::String: write_string(std::get<std::string>(value.data), out); return true;
    case Kind::Array: {
      Array const& array = std::get<Array>(value.data);
      out += '[';
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ',';
        if (indented) new_line(out, depth + 1);
        if (!write_styled(array[i], out, style, depth + 1)) return false;
      }
      if (indented && !array.empty()) new_line(out, depth);
      out += ']';
      return true;
    }
    case Kind::Object: {
      auto const members = ordered(std::get<Object>(value.data), style.members);
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        if (indented) new_line(out, depth + 1);
        write_string(members[i]->key, out);
        out += indented ? ": " : ":";
        if (!write_styled(members[i]->value, out, style, depth + 1)) return false;
      }
      if (indented && !members.empty()) new_line(out, depth);
      out += '}';
      return true;
    }
  }
  return true;
}

}  // namespace

void write_value(Value const& value, std::string& out) { write(value, out, Members::AsHeld, Layout::Compact); }

void write(Value const& value, std::string& out, Members members, Layout layout) {
  // Only an integers-only style refuses a value.
  static_cast<void>(write_styled(value, out, Style{members, layout, false}, 0));
}

bool write_canonical(Value const& value, std::string& out) {
  return write_styled(value, out, Style{Members::SortedLastValue, Layout::Compact, true}, 0);
}

}  // namespace kelvane::json
