#include "kelvane/json/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kelvane/json/json.hpp"

namespace kelvane::support {
namespace {

std::string written_string(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view json;
  } const cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},  // the solidus stays
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD each, so the reader never refuses the output.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(written_string(c.text), c.json);
    auto back = json::parse(written_string(c.text));
    ASSERT_TRUE(back);
  }
}

TEST(JsonWrite, StringsReadBackUnchanged) {
  std::string every_byte;
  for (int c = 0; c < 0x80; ++c) every_byte += static_cast<char>(c);
  every_byte += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  auto back = json::parse(written_string(every_byte));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<std::string>(back->data), every_byte);
}

TEST(JsonWrite, IntegersAndFloats) {
  std::string out;
  json::write_unsigned(UINT64_MAX, out);
  out += ' ';
  json::write_signed(INT64_MIN, out);
  out += ' ';
  json::write_float(0.1, out);
  out += ' ';
  json::write_float(std::numeric_limits<double>::infinity(), out);
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808 0.1 null");

  for (double x : {0.0, -0.0, 1.0, 0.1, 1e-7, 123456.789, 1e21, 2.2250738585072014e-308,
                   4.9e-324, 1.7976931348623157e308, -3.14159}) {
    std::string text;
    json::write_float(x, text);
    SCOPED_TRACE(text);
    auto back = json::parse(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->kind(), json::Kind::Float);
    EXPECT_EQ(std::get<double>(back->data), x);
    EXPECT_EQ(std::signbit(std::get<double>(back->data)), std::signbit(x));
  }
}

TEST(JsonWrite, ValuesAreCompactAndReadBackEqual) {
  std::string_view text =
      R"( { "a" : [ 1 , -2 , 2.5 , true , null , "x\n" , -123456789012345678901234567890 ] , "a" : { } , "b" : [ ] } )";
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  std::string out;
  json::write_value(*value, out);
  EXPECT_EQ(out, R"({"a":[1,-2,2.5,true,null,"x\n",-123456789012345678901234567890],"a":{},"b":[]})");
  EXPECT_EQ(json::parse(out), value);
}

// One object with a repeated name, nested values and empty containers, through every member
// order and layout.
TEST(JsonWrite, MemberOrdersAndLayouts) {
  auto value = json::parse(R"({"b":1,"a":[{"z":true,"y":null}],"b":2,"c":{},"d":[]})");
  ASSERT_TRUE(value);
  struct Case {
    json::Members members;
    json::Layout layout;
    std::string_view text;
  } const cases[] = {
      {json::Members::AsHeld, json::Layout::Compact, R"({"b":1,"a":[{"z":true,"y":null}],"b":2,"c":{},"d":[]})"},
      // both b's stay, in their order, so a reader taking the first or the last finds the same
      {json::Members::SortedKeepAll, json::Layout::Compact, R"({"a":[{"y":null,"z":true}],"b":1,"b":2,"c":{},"d":[]})"},
      {json::Members::SortedLastValue, json::Layout::Compact, R"({"a":[{"y":null,"z":true}],"b":2,"c":{},"d":[]})"},
      {json::Members::AsHeld, json::Layout::Indented,
       "{\n  \"b\": 1,\n  \"a\": [\n    {\n      \"z\": true,\n      \"y\": null\n    }\n  ],\n"
       "  \"b\": 2,\n  \"c\": {},\n  \"d\": []\n}"},
      {json::Members::SortedLastValue, json::Layout::Indented,
       "{\n  \"a\": [\n    {\n      \"y\": null,\n      \"z\": true\n    }\n  ],\n  \"b\": 2,\n"
       "  \"c\": {},\n  \"d\": []\n}"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "before:";  // writers append
    json::write(*value, out, c.members, c.layout);
    EXPECT_EQ(out, "before:" + std::string(c.text));
  }
  for (auto empty : {R"([])", R"({})"}) {
    std::string out;
    json::write(*json::parse(empty), out, json::Members::AsHeld, json::Layout::Indented);
    EXPECT_EQ(out, empty);
  }
}

TEST(JsonWrite, CanonicalTakesIntegersOnly) {
  struct Case {
    std::string_view json;
    bool written;
    std::string_view text;
  } const cases[] = {
      {R"({"b":-1,"a":[18446744073709551615,"é/"],"b":2})", true, "{\"a\":[18446744073709551615,\"\xC3\xA9/\"],\"b\":2}"},
      {R"([1.0])", false, "["},                                   // a float, whatever its value
      {R"({"a":1,"b":18446744073709551616})", false, "{\"a\":1,\"b\":"},  // beyond 64 bits
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    EXPECT_EQ(json::write_canonical(*json::parse(c.json), out), c.written);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace kelvane::support
