// The readers' helpers for typed and pasted text: the work-item key or link test that both the
// interface and the desktop program's note writer apply.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/core/typed_text.hpp"

namespace kelvane::text {
namespace {

TEST(TypedText, TicketOrLinkBoundaries) {
  struct Case {
    std::string text;
    bool expected;
  } const cases[] = {
      {"OTH-2151", true},
      {"OTH-1234567", true},                    // seven digits
      {"OTH-12345678", false},                  // eight
      {"OTH-", false},                          // no number
      {"ABCDEFGHIJ-1", true},                   // ten before the hyphen
      {"ABCDEFGHIJK-1", false},                 // eleven
      {"http://abc", false},                    // a link of 10 bytes
      {"http://abcd", true},                    // 11 bytes
      {"\t https://x.example/a \n", true},       // white space around is trimmed
      {"https://x.example/a b", false},         // but not allowed inside
      {"https://" + std::string(292, 'a'), true},
      {"https://" + std::string(293, 'a'), false},  // 301 bytes
  };
  for (auto const& c : cases) EXPECT_EQ(is_ticket_or_link(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kelvane::text
