// The JSON reader. Sections: positions and errors; whitespace, nesting and the separators of
// arrays and objects; strings; numbers and words; values; the public functions.
#include "kelvane/json/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "kelvane/json/json_reader.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/core/hex.hpp"
#include "kelvane/core/text.hpp"

namespace kelvane::json {
namespace detail {
namespace {

// `through` is the number of bytes up to and including the point.
Error error_through(std::string_view bytes, std::size_t through, std::string_view message) {
  Error error{std::string(message), 1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < through; ++i) {
    if (bytes[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  error.column = through - line_start;
  return error;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int byte_at(Reader const& reader) {
  return reader.at < reader.bytes.size() ? static_cast<unsigned char>(reader.bytes[reader.at])
                                         : end_of_text;
}

std::unexpected<Error> fail_here(Reader const& reader, std::string_view message) {
  return std::unexpected(error_here(reader, message));
}
std::unexpected<Error> fail_at_next(Reader const& reader, std::string_view message) {
  return std::unexpected(error_at_next(reader, message));
}

}  // namespace

Error error_here(Reader const& reader, std::string_view message) {
  return error_through(reader.bytes, reader.at, message);
}

Error error_at_next(Reader const& reader, std::string_view message) {
  return error_through(reader.bytes, std::min(reader.at + 1, reader.bytes.size()), message);
}

// ---- whitespace, nesting and separators

int peek_past_whitespace(Reader& reader) {
  while (reader.at < reader.bytes.size() && is_whitespace(reader.bytes[reader.at])) ++reader.at;
  return byte_at(reader);
}

std::expected<void, Error> enter(Reader& reader) {
  if (reader.depth_left <= 1) return fail_at_next(reader, "recursion limit exceeded");
  --reader.depth_left;
  ++reader.at;
  return {};
}

void leave(Reader& reader) { ++reader.depth_left; }

namespace {

// What arrays and objects share: the closing byte ends them; after the first entry a comma
// must come, and after a comma something other than the closing byte.
std::expected<bool, Error> next_entry(Reader& reader, bool first, char close,
                                      std::string_view eof_message, std::string_view comma_message) {
  int c = peek_past_whitespace(reader);
  if (c == close) {
    ++reader.at;
    return false;
  }
  if (c == end_of_text) return fail_at_next(reader, eof_message);
  if (!first) {
    if (c != ',') return fail_at_next(reader, comma_message);
    ++reader.at;
    c = peek_past_whitespace(reader);
    if (c == close) return fail_at_next(reader, "trailing comma");
    if (c == end_of_text) return fail_at_next(reader, "EOF while parsing a value");
  }
  return true;
}

}  // namespace

std::expected<bool, Error> next_member(Reader& reader, bool first) {
  auto more = next_entry(reader, first, '}', "EOF while parsing an object", "expected `,` or `}`");
  if (more && *more && byte_at(reader) != '"') return fail_at_next(reader, "key must be a string");
  return more;
}

std::expected<void, Error> member_colon(Reader& reader) {
  int c = peek_past_whitespace(reader);
  if (c == ':') {
    ++reader.at;
    return {};
  }
  if (c == end_of_text) return fail_at_next(reader, "EOF while parsing an object");
  return fail_at_next(reader, "expected `:`");
}

std::expected<bool, Error> next_element(Reader& reader, bool first) {
  return next_entry(reader, first, ']', "EOF while parsing a list", "expected `,` or `]`");
}

std::expected<void, Error> finish(Reader& reader) {
  if (peek_past_whitespace(reader) != end_of_text) return fail_at_next(reader, "trailing characters");
  return {};
}

// ---- counting ahead

namespace {

// What the count looks for, byte by byte; everything else is skipped.
enum Structural : uint8_t { Plain, Quote, Open, Close, Comma };

constexpr std::array<uint8_t, 256> structural_bytes = [] {
  std::array<uint8_t, 256> table{};
  table['"'] = Quote;
  table['['] = table['{'] = Open;
  table[']'] = table['}'] = Close;
  table[','] = Comma;
  return table;
}();

// The position after the quote that ends the string whose opening quote is before `at`.
std::size_t past_string(std::string_view bytes, std::size_t at) {
  while (at < bytes.size()) {
    auto const* quote = static_cast<char const*>(std::memchr(bytes.data() + at, '"', bytes.size() - at));
    if (quote == nullptr) return bytes.size();
    std::size_t const found = static_cast<std::size_t>(quote - bytes.data());
    std::size_t backslashes = 0;
    while (found - backslashes > at && bytes[found - backslashes - 1] == '\\') ++backslashes;
    at = found + 1;
    if (backslashes % 2 == 0) return at;  // an odd run escapes the quote
  }
  return at;
}

}  // namespace

std::size_t count_rest(Reader const& reader) {
  std::string_view const bytes = reader.bytes;
  std::size_t commas = 0;
  std::size_t depth = 0;
  for (std::size_t at = reader.at; at < bytes.size();) {
    switch (structural_bytes[static_cast<unsigned char>(bytes[at++])]) {
      case Quote: at = past_string(bytes, at); break;
      case Open: ++depth; break;
      case Close:
        if (depth == 0) return commas;
        --depth;
        break;
      case Comma: commas += depth == 0; break;
      default: break;
    }
  }
  return commas;
}

// ---- strings

namespace {

// The four hex digits after "\u".
std::expected<char32_t, Error> read_hex4(Reader& reader) {
  if (reader.bytes.size() - reader.at < 4) {
    reader.at = reader.bytes.size();
    return fail_here(reader, "EOF while parsing a string");
  }
  char32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = text::hex_value(reader.bytes[reader.at++]);
    if (digit < 0) return fail_here(reader, "invalid escape");
    unit = unit << 4 | static_cast<char32_t>(digit);
  }
  return unit;
}

// Consumes the byte that must follow a high surrogate's escape ("\" and then "u").
std::expected<void, Error> expect_escape_byte(Reader& reader, char wanted) {
  int c = byte_at(reader);
  if (c == end_of_text) return fail_here(reader, "EOF while parsing a string");
  ++reader.at;
  if (c != wanted) return fail_here(reader, "unexpected end of hex escape");
  return {};
}

// The backslash is consumed; appends the escaped character.
std::expected<void, Error> read_escape(Reader& reader, std::string& out) {
  int c = byte_at(reader);
  if (c == end_of_text) return fail_here(reader, "EOF while parsing a string");
  ++reader.at;
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return fail_here(reader, "invalid escape");
  }
  auto unit = read_hex4(reader);
  if (!unit) return std::unexpected(unit.error());
  char32_t code = *unit;
  if (code >= 0xDC00 && code <= 0xDFFF) return fail_here(reader, "lone leading surrogate in hex escape");
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A character beyond U+FFFF is escaped as its UTF-16 pair: the low half must follow at once.
    if (auto b = expect_escape_byte(reader, '\\'); !b) return b;
    if (auto u = expect_escape_byte(reader, 'u'); !u) return u;
    auto low = read_hex4(reader);
    if (!low) return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return fail_here(reader, "lone leading surrogate in hex escape");
    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
  }
  char encoded[4];
  out.append(encoded, text::encode_utf8(code, encoded));
  return {};
}

// Reads a string into `out` (empty), so a string in a list is read straight into its place.
std::expected<void, Error> read_string_into(Reader& reader, std::string& out) {
  std::string_view bytes = reader.bytes;
  ++reader.at;  // the opening quote
  while (true) {
    std::size_t run = reader.at;
    while (reader.at < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[reader.at]);
      if (c >= 0x80) {
        auto decoded = text::decode_utf8(bytes, reader.at);
        if (!decoded) break;
        reader.at += decoded->second;
        continue;
      }
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++reader.at;
    }
    out.append(bytes.data() + run, reader.at - run);
    int c = byte_at(reader);
    if (c == end_of_text) return fail_here(reader, "EOF while parsing a string");
    ++reader.at;
    if (c == '"') return {};
    if (c == '\\') {
      if (auto escaped = read_escape(reader, out); !escaped) return escaped;
      continue;
    }
    if (c < 0x20) return fail_here(reader, "control character (\\u0000-\\u001F) found while parsing a string");
    return fail_here(reader, "invalid unicode code point");
  }
}

}  // namespace

std::expected<std::string, Error> read_string(Reader& reader) {
  std::string out;
  if (auto read = read_string_into(reader, out); !read) return std::unexpected(read.error());
  return out;
}

// ---- numbers and words

namespace {

// For a number that from_chars found out of range: true when it is too large, false when it
// is too small (it then reads as zero). Out of range happens only near 1e308 and 1e-324, so
// the position of the first significant digit decides.
bool beyond_largest(std::string_view written) {
  std::size_t i = written.front() == '-' ? 1 : 0;
  long long magnitude = 0;  // the decimal exponent of the first significant digit, plus one
  bool significant = false;
  for (; i < written.size() && is_digit(written[i]); ++i) {
    significant = significant || written[i] != '0';
    if (significant) ++magnitude;
  }
  if (i < written.size() && written[i] == '.') {
    for (++i; i < written.size() && is_digit(written[i]); ++i) {
      if (significant) continue;
      if (written[i] != '0') significant = true;
      else --magnitude;
    }
  }
  long long exponent = 0;
  if (i < written.size()) {  // 'e' or 'E'
    bool negative = written[++i] == '-';
    if (written[i] == '-' || written[i] == '+') ++i;
    for (; i < written.size(); ++i) exponent = std::min(exponent * 10 + (written[i] - '0'), 1000000000LL);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

std::expected<Value, Error> read_number(Reader& reader) {
  std::string_view bytes = reader.bytes;
  std::size_t start = reader.at;
  auto at_digit = [&] { return is_digit(byte_at(reader)); };
  bool negative = bytes[reader.at] == '-';
  if (negative) ++reader.at;
  int lead = byte_at(reader);
  if (lead == end_of_text) return fail_here(reader, "EOF while parsing a value");
  ++reader.at;
  if (lead == '0') {
    if (at_digit()) return fail_at_next(reader, "invalid number");
  } else if (is_digit(lead)) {
    while (at_digit()) ++reader.at;
  } else {
    return fail_here(reader, "invalid number");
  }
  std::size_t integer_end = reader.at;
  if (byte_at(reader) == '.') {
    ++reader.at;
    if (byte_at(reader) == end_of_text) return fail_at_next(reader, "EOF while parsing a value");
    if (!at_digit()) return fail_at_next(reader, "invalid number");
    while (at_digit()) ++reader.at;
  }
  if (byte_at(reader) == 'e' || byte_at(reader) == 'E') {
    ++reader.at;
    if (byte_at(reader) == '+' || byte_at(reader) == '-') ++reader.at;
    int first = byte_at(reader);
    if (first == end_of_text) return fail_here(reader, "EOF while parsing a value");
    ++reader.at;
    if (!is_digit(first)) return fail_here(reader, "invalid number");
    while (at_digit()) ++reader.at;
  }
  char const* begin = bytes.data() + start;
  char const* end = bytes.data() + reader.at;

  if (reader.at == integer_end) {
    uint64_t magnitude = 0;
    char const* digits = begin + (negative ? 1 : 0);
    if (std::from_chars(digits, end, magnitude).ec == std::errc{}) {
      if (!negative || magnitude == 0) return Value{magnitude};  // "-0" is the integer 0
      if (magnitude <= uint64_t{1} << 63) return Value{static_cast<int64_t>(~magnitude + 1)};
    }
    return Value{BigInteger{std::string(begin, end)}};
  }
  double value = 0;
  if (std::from_chars(begin, end, value).ec == std::errc::result_out_of_range) {
    if (beyond_largest(std::string_view(begin, reader.at - start)))
      return fail_here(reader, "number out of range");
    value = negative ? -0.0 : 0.0;
  }
  return Value{value};
}

// null, true, false: the first letter chose the word; the rest must follow exactly.
std::expected<Value, Error> read_word(Reader& reader, std::string_view word, Value value) {
  ++reader.at;
  for (char wanted : word.substr(1)) {
    int c = byte_at(reader);
    if (c == end_of_text) return fail_here(reader, "EOF while parsing a value");
    ++reader.at;
    if (c != wanted) return fail_here(reader, "expected ident");
  }
  return value;
}

// ---- values

// Counts ahead once a list is long, when no list around it did, and gives the reader back its
// state however the list ends.
class CountAhead {
 public:
  explicit CountAhead(Reader& reader) : reader_(reader), around_(reader.counted_around) {}
  ~CountAhead() { reader_.counted_around = around_; }
  CountAhead(CountAhead const&) = delete;
  CountAhead& operator=(CountAhead const&) = delete;

  template <class List>
  void make_room(List& list) {
    if (list.size() != count_ahead_after || reader_.counted_around) return;
    list.reserve(list.size() + count_rest(reader_));
    reader_.counted_around = true;
  }

 private:
  Reader& reader_;
  bool around_;
};

std::expected<void, Error> read_value_into(Reader& reader, Value& out);

// Each entry is read straight into its place at the end of the list.
std::expected<void, Error> read_array(Reader& reader, Array& items) {
  if (auto entered = enter(reader); !entered) return entered;
  CountAhead ahead(reader);
  for (bool first = true;; first = false) {
    auto more = next_element(reader, first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto read = read_value_into(reader, items.emplace_back()); !read) return read;
    ahead.make_room(items);
  }
  leave(reader);
  return {};
}

std::expected<void, Error> read_object(Reader& reader, Object& members) {
  if (auto entered = enter(reader); !entered) return entered;
  CountAhead ahead(reader);
  for (bool first = true;; first = false) {
    auto more = next_member(reader, first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Member& member = members.emplace_back();
    if (auto key = read_string_into(reader, member.key); !key) return key;
    if (auto colon = member_colon(reader); !colon) return colon;
    if (auto value = read_value_into(reader, member.value); !value) return value;
    ahead.make_room(members);
  }
  leave(reader);
  return {};
}

// `out` is a new (null) value.
std::expected<void, Error> read_value_into(Reader& reader, Value& out) {
  auto take = [&out](std::expected<Value, Error>&& read) -> std::expected<void, Error> {
    if (!read) return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    return {};
  };
  int c = peek_past_whitespace(reader);
  switch (c) {
    case end_of_text: return fail_at_next(reader, "EOF while parsing a value");
    case 'n': return take(read_word(reader, "null", Value{nullptr}));
    case 't': return take(read_word(reader, "true", Value{true}));
    case 'f': return take(read_word(reader, "false", Value{false}));
    case '[': return read_array(reader, out.data.emplace<Array>());
    case '{': return read_object(reader, out.data.emplace<Object>());
    case '"': return read_string_into(reader, out.data.emplace<std::string>());
    default:
      if (c == '-' || is_digit(c)) return take(read_number(reader));
      return fail_at_next(reader, "expected value");
  }
}

}  // namespace

std::expected<Value, Error> read_value(Reader& reader) {
  Value value;
  if (auto read = read_value_into(reader, value); !read) return std::unexpected(std::move(read.error()));
  return value;
}

}  // namespace detail

// ---- the public functions

std::string error_text(Error const& error) {
  return error.message + " at line " + std::to_string(error.line) + " column " +
         std::to_string(error.column);
}

std::expected<Value, Error> parse(std::string_view text) {
  detail::Reader reader{text};
  auto value = detail::read_value(reader);
  if (!value) return value;
  if (auto finished = detail::finish(reader); !finished) return std::unexpected(finished.error());
  return value;
}

Value const* find(Object const& object, std::string_view key) {
  auto it = std::find_if(object.begin(), object.end(), [&](Member const& m) { return m.key == key; });
  return it == object.end() ? nullptr : &it->value;
}

Value const* find_last(Value const& value, std::string_view key) {
  auto const* object = std::get_if<Object>(&value.data);
  if (object == nullptr) return nullptr;
  for (auto it = object->rbegin(); it != object->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

namespace {

// A received string as a message quotes it: double quotes, backslashes and control characters
// escaped with a backslash, everything else as it came.
void append_quoted(std::string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += hex[byte >> 4];
          out += hex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string describe(Value const& value) {
  std::string out;
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::get<bool>(value.data) ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      out = "integer `";
      write_unsigned(std::get<uint64_t>(value.data), out);
      break;
    case Kind::Signed:
      out = "integer `";
      write_signed(std::get<int64_t>(value.data), out);
      break;
    case Kind::Float:
      out = "floating point `";
      write_float(std::get<double>(value.data), out);
      break;
    case Kind::String:
      out = "string ";
      append_quoted(std::get<std::string>(value.data), out);
      return out;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::BigInteger:
      out = "integer `" + std::get<BigInteger>(value.data).text;
      break;
  }
  out += '`';
  return out;
}

}  // namespace kelvane::json
