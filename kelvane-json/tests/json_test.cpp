#include "kelvane/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kelvane/json/json_reader.hpp"
#include "kelvane/json/json_write.hpp"

namespace kelvane::support {
namespace {

std::string failure(std::string_view text) {
  auto value = json::parse(text);
  return value ? std::string("(accepted)") : json::error_text(value.error());
}

TEST(Json, SyntaxErrorsNameThePoint) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } const cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},  // the end, past the blanks
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBFnull", "expected value at line 1 column 1"},  // no byte-order mark
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 x", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},      // the point is the wrong letter
      {"nulL", "expected ident at line 1 column 4"},      // words are case-sensitive
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},  // the bad hex digit
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},  // low half first
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // A raw line feed in a string is the point itself: it ends line 1, so column 0 of line 2.
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xC3\x28\"", "invalid unicode code point at line 1 column 3"},   // cut-off sequence
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},     // overlong "/"
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"}, // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e999, 2]", "number out of range at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"[\n1,\n2 3]", "expected `,` or `]` at line 3 column 3"},
      {"\r\n\n  x", "expected value at line 3 column 3"},  // only line feeds count lines
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.text), c.message);
  }
}

TEST(Json, NestingOf127LevelsIsReadAnd128Refused) {
  for (std::string_view open : {"[", "{\"a\":"}) {
    std::string_view close = open == "[" ? "]" : "}";
    auto nested = [&](int levels) {
      std::string text;
      for (int i = 1; i < levels; ++i) text += open;
      text += open == "[" ? "[]" : "{}";
      for (int i = 1; i < levels; ++i) text += close;
      return text;
    };
    EXPECT_TRUE(json::parse(nested(127)));
    auto refused = json::parse(nested(128));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
    // The point is the opening byte of the 128th level.
    EXPECT_EQ(refused.error().column, 127 * open.size() + 1);
  }
  // Leaving a level gives its unit back: siblings do not add up.
  std::string siblings = "[";
  for (int i = 0; i < 1000; ++i) siblings += "[[]],";
  siblings += "[]]";
  EXPECT_TRUE(json::parse(siblings));
}

TEST(Json, NumbersAreClassifiedAsWritten) {
  using json::Kind;
  // Without a fraction or an exponent a number is an integer, whatever its size; `big` is the
  // text a BigInteger keeps.
  struct Case {
    std::string_view text;
    Kind kind;
    double value;
    std::string_view big = {};
  } const cases[] = {
      {"0", Kind::Unsigned, 0},
      {"-0", Kind::Unsigned, 0},  // the integer zero, not a float
      {"18446744073709551615", Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Kind::BigInteger, 0, "18446744073709551616"},  // beyond 64 bits
      {"-1", Kind::Signed, -1},
      {"-9223372036854775808", Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", Kind::BigInteger, 0, "-9223372036854775809"},
      {"-0.0", Kind::Float, -0.0},  // keeps its sign
      {"5.0", Kind::Float, 5},
      {"1E2", Kind::Float, 100},
      {"2e-1", Kind::Float, 0.2},
      {"-0.5e+1", Kind::Float, -5},
      {"1e-400", Kind::Float, 0},  // too small reads as zero
      {"0e999999999999", Kind::Float, 0},
      {"0.0000000000000000000000000000000001e-300", Kind::Float, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << json::error_text(value.error());
    ASSERT_EQ(value->kind(), c.kind);
    switch (c.kind) {
      case Kind::Unsigned: EXPECT_EQ(double(std::get<uint64_t>(value->data)), c.value); break;
      case Kind::Signed: EXPECT_EQ(double(std::get<int64_t>(value->data)), c.value); break;
      case Kind::BigInteger: EXPECT_EQ(std::get<json::BigInteger>(value->data).text, c.big); break;
      default:
        EXPECT_EQ(std::get<double>(value->data), c.value);
        EXPECT_EQ(std::signbit(std::get<double>(value->data)), std::signbit(c.value));
    }
  }
  EXPECT_EQ(std::get<uint64_t>(json::parse("18446744073709551615")->data), UINT64_MAX);
  EXPECT_EQ(std::get<int64_t>(json::parse("-9223372036854775808")->data), INT64_MIN);
  // Beyond the range of a double too: an integer still, not "number out of range" as 1e400 is.
  EXPECT_EQ(json::parse("1" + std::string(400, '0')),
            (json::Value{json::BigInteger{"1" + std::string(400, '0')}}));
}

TEST(Json, StringsAreUnescapedToUtf8) {
  struct Case {
    std::string_view text;
    std::string_view value;
  } const cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // a UTF-16 pair makes one character
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {R"("")", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << json::error_text(value.error());
    EXPECT_EQ(std::get<std::string>(value->data), c.value);
  }
}

TEST(Json, ObjectsKeepMembersInOrderWithDuplicates) {
  auto value = json::parse(" {\"b\" : 1 ,\n\"a\":[true,false,null],\t\"b\":{}}\r\n");
  ASSERT_TRUE(value);
  auto const& members = std::get<json::Object>(value->data);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value.kind(), json::Kind::Object);
  EXPECT_EQ(json::find(members, "b"), &members[0].value);  // the first one
  EXPECT_EQ(json::find(members, "c"), nullptr);
  EXPECT_EQ(json::find_last(*value, "b"), &members[2].value);  // read as a map: the last one
  EXPECT_EQ(json::find_last(*value, "c"), nullptr);
  EXPECT_EQ(json::find_last(members[1].value, "a"), nullptr);  // not an object
  auto const& items = std::get<json::Array>(members[1].value.data);
  EXPECT_EQ(items, (json::Array{json::Value{true}, json::Value{false}, json::Value{nullptr}}));
}

TEST(Json, DescribeNamesValuesAsMessagesDo) {
  struct Case {
    std::string_view text;
    std::string_view words;
  } const cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"42", "integer `42`"},
      {"-7", "integer `-7`"},
      {"[1]", "sequence"},
      {"{}", "map"},
      {R"("plain")", R"(string "plain")"},
      {R"("q\"b\\n\nt\tr\r\u0000\u0001\u001b\u007f")", R"(string "q\"b\\n\nt\tr\r\0\u{1}\u{1b}\u{7f}")"},
      {"\"\xC3\xA9\"", "string \"\xC3\xA9\""},  // other characters stay as they are
      // The shortest decimal that reads back; a whole number in plain notation ends in ".0".
      {"5.0", "floating point `5.0`"},
      {"5e0", "floating point `5.0`"},
      {"0.25", "floating point `0.25`"},
      {"1e30", "floating point `1e30`"},
      {"1.5e30", "floating point `1.5e30`"},
      {"-2.5", "floating point `-2.5`"},
      {"-0.0", "floating point `-0.0`"},
      {"-0", "integer `0`"},
      {"18446744073709551616", "integer `18446744073709551616`"},  // as written, not rounded
      {"-9223372036854775809", "integer `-9223372036854775809`"},
      {"100.0", "floating point `100.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1234567.125", "floating point `1234567.125`"},
      {"0.0001", "floating point `0.0001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"0.1", "floating point `0.1`"},
      {"0.30000000000000004", "floating point `0.30000000000000004`"},
      {"18446744073709551616.0", "floating point `1.8446744073709552e19`"},
      {"5e-324", "floating point `5e-324`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << json::error_text(value.error());
    EXPECT_EQ(json::describe(*value), c.words);
  }
}

// The count a long list reserves by: commas of its own level only, whatever strings (escaped
// quotes and backslashes included) and nested lists hold.
TEST(JsonCountAhead, CountsTheCommasOfItsOwnLevel) {
  struct Case {
    std::string_view rest;  // from a point between two entries to past the list's end
    std::size_t commas;
  } const cases[] = {
      {"]", 0},
      {", 1, 2]", 2},
      {", \"a,b]\", [1, 2, {\"c\": [3, 4]}], 5] , 6", 3},
      {", \"quote \\\" , inside\", 7]", 2},
      {", \"backslash \\\\\", 8, 9]", 3},  // the string ends after an escaped backslash
      {", {\"a\": 1, \"b\": 2}}", 1},          // an object's members count the same way
      {", 1, [2, 3", 2},                          // cut short: counts what is there
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.rest);
    json::detail::Reader reader{c.rest};
    EXPECT_EQ(json::detail::count_rest(reader), c.commas);
  }
}

// Lists long enough to count ahead read the same as short ones: nested long lists inside a
// counted one, a long object, and lists that end in an error.
TEST(JsonCountAhead, LongListsReadAsWritten) {
  auto list_of = [](std::size_t count, std::string const& entry) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + entry;
    return text + "]";
  };
  std::string const inner = list_of(300, "\"x,]\"");
  std::string const outer = list_of(400, inner);
  auto read = json::parse(outer);
  ASSERT_TRUE(read);
  auto const& rows = std::get<json::Array>(read->data);
  ASSERT_EQ(rows.size(), 400u);
  for (auto const& row : rows) {
    auto const& cells = std::get<json::Array>(row.data);
    ASSERT_EQ(cells.size(), 300u);
    EXPECT_EQ(cells.back(), json::Value{std::string("x,]")});
  }

  std::string object = "{";
  for (int i = 0; i < 500; ++i) object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  object += "}";
  auto members = json::parse(object);
  ASSERT_TRUE(members);
  auto const& read_members = std::get<json::Object>(members->data);
  ASSERT_EQ(read_members.size(), 500u);
  EXPECT_EQ(read_members[499].key, "k499");
  EXPECT_EQ(read_members[499].value, json::Value{uint64_t{499}});

  std::string broken = list_of(300, "1");
  broken.insert(broken.size() - 1, ",]");
  EXPECT_EQ(failure(broken), "trailing comma at line 1 column " + std::to_string(broken.size() - 1));
}

}  // namespace
}  // namespace kelvane::support
