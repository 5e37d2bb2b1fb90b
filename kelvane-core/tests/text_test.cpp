#include "kelvane/core/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/support/core_status.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

// Every operation must leave the bytes after the text zero.
template <std::size_t N>
::testing::AssertionResult zero_tail(FixedText<N> const& t) {
  if (t.length > N) return ::testing::AssertionFailure() << "length " << t.length << " beyond " << N;
  for (std::size_t i = t.length; i < N; ++i)
    if (t.bytes[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " is " << int(t.bytes[i]);
  return ::testing::AssertionSuccess();
}

template <std::size_t N>
std::string stored(FixedText<N> const& t) {
  return std::string(reinterpret_cast<char const*>(t.bytes), static_cast<std::size_t>(t.length));
}

// "héllo": h, two-byte é, l, l, o.
constexpr std::string_view HELLO = "h\xC3\xA9llo";
constexpr std::string_view GRINNING = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

template <std::size_t N>
std::string set_into(std::string_view s) {
  FixedText<N> t;
  t.bytes[N - 1] = 0x55;  // a stale byte that the set must wipe
  t.set(s);
  EXPECT_TRUE(zero_tail(t));
  return stored(t);
}

TEST(FixedText, SetCutsAtCharBoundary) {
  EXPECT_EQ(set_into<2>(HELLO), "h");                 // é would straddle the end
  EXPECT_EQ(set_into<3>(HELLO), "h\xC3\xA9");
  EXPECT_EQ(set_into<6>(HELLO), HELLO);               // exactly full
  EXPECT_EQ(set_into<3>(GRINNING), "");                // a 4-byte character into 3 bytes
  EXPECT_EQ(set_into<4>(GRINNING), GRINNING);
  EXPECT_EQ(set_into<8>("ab" + std::string(GRINNING) + "c"), "ab" + std::string(GRINNING) + "c");
  EXPECT_EQ(set_into<5>("ab" + std::string(GRINNING)), "ab");
  EXPECT_EQ(set_into<4>(""), "");
}

TEST(FixedText, SetKeepsOnlyTheWellFormedStart) {
  // The text must stay readable and editable, so whatever follows a malformed byte is left out.
  EXPECT_EQ(set_into<16>("abc\xFF" "def"), "abc");
  EXPECT_EQ(set_into<16>("ab\xC3"), "ab");               // é cut in half
  EXPECT_EQ(set_into<16>("\xC0\xAF" "x"), "");            // overlong '/'
  EXPECT_EQ(set_into<16>("a\xED\xA0\x80"), "a");          // a surrogate
  EXPECT_EQ(set_into<16>("a\xF4\x90\x80\x80"), "a");      // above U+10FFFF
  EXPECT_EQ(set_into<16>(std::string("a\0b", 3)), std::string("a\0b", 3));  // NUL is a character
}

TEST(FixedText, ShorterSetLeavesZeroTail) {
  FixedText<8> t;
  t.set("abcdef");
  t.set("xy");
  EXPECT_EQ(t.as_str(), "xy");
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(t.bytes[i], 0) << i;
}

TEST(FixedText, SetFromItsOwnBytes) {
  FixedText<8> t;
  t.set("abcdef");
  t.set(t.as_str().substr(2));  // the source lies inside the text itself
  EXPECT_EQ(t.as_str(), "cdef");
  EXPECT_TRUE(zero_tail(t));
  t.set(t.as_str());
  EXPECT_EQ(t.as_str(), "cdef");
  t.push_str(t.as_str());
  EXPECT_EQ(t.as_str(), "cdefcdef");
  EXPECT_TRUE(zero_tail(t));
}

TEST(FixedText, SetFromUtf8IsStrict) {
  struct Case {
    std::string_view input;
    std::optional<CoreError> error;
    std::string_view after;
  } const cases[] = {
      {"abcd", std::nullopt, "abcd"},                 // exactly N
      {"abcde", CoreError::NoSpace, "old"},             // N + 1: never cut
      {"h\xC3\xA9l", std::nullopt, "h\xC3\xA9l"},
      {"", std::nullopt, ""},
      {"a\xFF", CoreError::Damaged, "old"},
      {"\xC3", CoreError::Damaged, "old"},              // truncated character
      {"\xE0\x80\x80", CoreError::Damaged, "old"},      // overlong NUL
      {"\xED\xBF\xBF", CoreError::Damaged, "old"},      // surrogate
      {"abc\xFFxyz", CoreError::Damaged, "old"},        // malformed and too long: malformed wins
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input);
    FixedText<4> t("old");
    EXPECT_EQ(failure_of(t.set_from_utf8(c.input)), c.error);
    EXPECT_EQ(stored(t), c.after);
    EXPECT_TRUE(zero_tail(t));
  }
}

TEST(FixedText, PushStrAppendsLongestFittingPrefix) {
  struct Case {
    std::string_view start, push;
    bool whole;
    std::string_view after;
  } const cases[] = {
      {"ab", "", true, "ab"},                            // an empty push always succeeds
      {"ab", "cd", true, "abcd"},
      {"ab", "cdef", false, "abcde"},
      {"abc", HELLO, false, "abch"},                   // é would straddle the end
      {"ab", GRINNING, false, "ab"},                   // 3 free bytes, a 4-byte character
      {"a", GRINNING, true, "a\xF0\x9F\x98\x80"},
      {"abcde", "x", false, "abcde"},                  // full
      {"", "x\xFFy", false, "x"},                      // malformed bytes are left out
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "+" + std::string(c.push));
    FixedText<5> t(c.start);
    EXPECT_EQ(t.push_str(c.push), c.whole);
    EXPECT_EQ(stored(t), c.after);
    EXPECT_TRUE(zero_tail(t));
  }
}

TEST(FixedText, PushCharOnlyWhole) {
  struct Case {
    std::string_view start;
    char32_t c;
    bool appended;
    std::string_view after;
  } const cases[] = {
      {"ab", U'c', true, "abc"},
      {"ab", U'\u00E9', true, "ab\xC3\xA9"},
      {"ab", U'\U0001F600', false, "ab"},              // 3 bytes free, 4 needed: nothing written
      {"a", U'\U0001F600', true, "a\xF0\x9F\x98\x80"},
      {"abcde", U'x', false, "abcde"},
      {"", char32_t(0xD800), false, ""},                // a surrogate is no character
      {"", char32_t(0x110000), false, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    FixedText<5> t(c.start);
    EXPECT_EQ(t.push_char(c.c), c.appended);
    EXPECT_EQ(stored(t), c.after);
    EXPECT_TRUE(zero_tail(t));
  }
}

TEST(FixedText, PopRemovesAndZeroesLastCharacter) {
  FixedText<8> t("a\xC3\xA9");
  EXPECT_EQ(t.pop(), std::optional<char32_t>(U'\u00E9'));
  EXPECT_EQ(t.as_str(), "a");
  EXPECT_EQ(t.bytes[1], 0);
  EXPECT_EQ(t.bytes[2], 0);
  EXPECT_EQ(t.pop(), std::optional<char32_t>(U'a'));
  EXPECT_EQ(t.pop(), std::nullopt);
  EXPECT_TRUE(zero_tail(t));

  FixedText<8> emoji(GRINNING);
  EXPECT_EQ(emoji.pop(), std::optional<char32_t>(U'\U0001F600'));
  EXPECT_TRUE(emoji.empty());
  EXPECT_TRUE(zero_tail(emoji));
}

TEST(FixedText, MalformedBytesReadAsEmptyAndDoNotPop) {
  // A record built byte by byte elsewhere.
  FixedText<8> t;
  t.bytes[0] = 'a';
  t.bytes[1] = 0xFF;
  t.length = 2;
  EXPECT_EQ(t.as_str(), "");
  EXPECT_EQ(t.pop(), std::nullopt);
  EXPECT_EQ(t.length, 2u);
  EXPECT_EQ(t.bytes[1], 0xFF);
}

TEST(FixedText, LengthBeyondCapacityNeverReadsOrWritesPastTheArray) {
  struct Holder {
    FixedText<4> t;
    uint8_t guard[16] = {};
  } h;
  h.t.length = 9;
  EXPECT_EQ(h.t.as_str(), "");
  EXPECT_EQ(h.t.size(), 4u);
  EXPECT_EQ(h.t.raw().size(), 4u);
  EXPECT_FALSE(h.t.push_str("xyz"));
  EXPECT_FALSE(h.t.push_char(U'x'));
  EXPECT_EQ(h.t.pop(), std::nullopt);
  for (uint8_t b : h.guard) EXPECT_EQ(b, 0);
  h.t.clear();
  EXPECT_EQ(h.t.length, 0u);
}

TEST(FixedText, ClearWipesEverything) {
  FixedText<16> t("secret value");
  t.clear();
  EXPECT_EQ(t.length, 0u);
  for (uint8_t b : t.bytes) EXPECT_EQ(b, 0);
}

TEST(FixedText, WriteAppendsFormattedPrefix) {
  FixedText<4> number;
  EXPECT_FALSE(number.write("%d", 12345));
  EXPECT_EQ(number.as_str(), "1234");

  FixedText<12> t("n=");
  EXPECT_TRUE(t.write("%d/%s", 42, "x"));
  EXPECT_EQ(t.as_str(), "n=42/x");
  EXPECT_TRUE(zero_tail(t));

  FixedText<5> cut("ab");
  EXPECT_FALSE(cut.write("%s", "\xC3\xA9\xC3\xA9"));  // the second é would straddle the end
  EXPECT_EQ(cut.as_str(), "ab\xC3\xA9");
  EXPECT_TRUE(zero_tail(cut));

  // Far longer output than the capacity still cuts correctly at the boundary.
  FixedText<3> wide;
  EXPECT_FALSE(wide.write("%s%s", "a", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  EXPECT_EQ(wide.as_str(), "a\xC3\xA9");
}

TEST(FixedText, DropWipesTheBytes) {
  alignas(FixedText<32>) unsigned char storage[sizeof(FixedText<32>)];
  auto* t = new (storage) FixedText<32>("a password kept here");
  std::size_t const at = static_cast<std::size_t>(reinterpret_cast<unsigned char*>(t->bytes) - storage);
  std::destroy_at(t);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(storage[at + i], 0) << i;
}

TEST(FixedText, CopyIsPlainData) {
  FixedText<8> a("abcdef");
  a.set("ab");
  FixedText<8> b("zzzzzzzz");
  b = a;
  EXPECT_EQ(std::memcmp(a.bytes, b.bytes, 8), 0);
  EXPECT_EQ(b.length, 2u);
  EXPECT_TRUE(a == b);
  FixedText<8> c(b);
  EXPECT_TRUE(c == a);
  c.push_char(U'x');
  EXPECT_FALSE(c == a);
}

TEST(FixedText, AllZeroRecordIsEmpty) {
  alignas(FixedText<16>) uint8_t storage[sizeof(FixedText<16>)] = {};
  FixedText<16> t;
  std::memcpy(static_cast<void*>(&t), storage, sizeof storage);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.as_str(), "");
}

TEST(FixedText, EditableTextReachesTheText) {
  FixedText<16> t("ab");
  text::EditableText e = t.editable();
  EXPECT_TRUE(e.push_char(e.text, U'\u00E9'));
  EXPECT_EQ(t.as_str(), "ab\xC3\xA9");
  EXPECT_EQ(e.pop(e.text), std::optional<char32_t>(U'\u00E9'));
  e.clear(e.text);
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(zero_tail(t));
}

// A random walk of every operation against a model written from the rules of the type, with
// the zero tail checked after each step.
TEST(FixedText, RandomOperationsFollowModel) {
  DeterministicRandom rng(11);
  auto draw = [&](uint32_t bound) {
    uint32_t v;
    DeterministicRandom::fill(&rng, {reinterpret_cast<uint8_t*>(&v), sizeof v});
    return v % bound;
  };
  std::string_view const pieces[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "xyz", "", "0123456789"};
  auto random_text = [&] {
    std::string s;
    for (uint32_t k = draw(6); k > 0; --k) s += pieces[draw(std::size(pieces))];
    return s;
  };
  auto model_cut = [](std::string_view s, std::size_t room) {
    std::size_t n = std::min(room, s.size());
    while (n > 0 && n < s.size() && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  constexpr std::size_t N = 12;
  FixedText<N> t;
  std::string model;
  for (int step = 0; step < 5000; ++step) {
    switch (draw(5)) {
      case 0: {
        std::string s = random_text();
        t.set(s);
        model = s.substr(0, model_cut(s, N));
        break;
      }
      case 1: {
        std::string s = random_text();
        std::size_t n = model_cut(s, N - model.size());
        EXPECT_EQ(t.push_str(s), n == s.size());
        model += s.substr(0, n);
        break;
      }
      case 2: {
        std::string_view piece = pieces[draw(5)];
        auto c = text::decode_utf8(piece, 0);
        bool fits = model.size() + piece.size() <= N;
        EXPECT_EQ(t.push_char(c->first), fits);
        if (fits) model += piece;
        break;
      }
      case 3: {
        auto popped = t.pop();
        if (model.empty()) {
          EXPECT_EQ(popped, std::nullopt);
        } else {
          std::size_t start = model.size() - 1;
          while ((static_cast<uint8_t>(model[start]) & 0xC0) == 0x80) --start;
          EXPECT_EQ(popped, text::decode_utf8(model, start)->first);
          model.resize(start);
        }
        break;
      }
      default:
        if (draw(4) == 0) {
          t.clear();
          model.clear();
        }
        break;
    }
    ASSERT_EQ(stored(t), model) << "step " << step;
    ASSERT_TRUE(zero_tail(t)) << "step " << step;
  }
}

TEST(Utf8, DecodeRefusesMalformed) {
  struct Case {
    std::string_view bytes;
    std::optional<char32_t> c;
  } const cases[] = {
      {"A", U'A'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xEF\xBF\xBF", U'\uFFFF'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
      {"\x80", std::nullopt},              // a lone continuation byte
      {"\xC1\xBF", std::nullopt},          // overlong
      {"\xE0\x9F\xBF", std::nullopt},      // overlong
      {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", std::nullopt},
      {"\xE2\x82", std::nullopt},          // cut short
      {"\xE2\x28\xA1", std::nullopt},      // not a continuation byte
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    auto d = text::decode_utf8(c.bytes, 0);
    EXPECT_EQ(d ? std::optional<char32_t>(d->first) : std::nullopt, c.c);
    EXPECT_EQ(text::is_utf8(c.bytes), c.c.has_value());
  }
}

TEST(Utf8, EveryCharacterRoundTrips) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    char buffer[4];
    std::size_t n = text::encode_utf8(c, buffer);
    if (c >= 0xD800 && c <= 0xDFFF) {
      ASSERT_EQ(n, 0u);
      continue;
    }
    auto d = text::decode_utf8(std::string_view(buffer, n), 0);
    ASSERT_TRUE(d.has_value()) << uint32_t(c);
    ASSERT_EQ(d->first, c);
    ASSERT_EQ(d->second, n);
  }
  char buffer[4];
  EXPECT_EQ(text::encode_utf8(0x110000, buffer), 0u);
}

// The search the item list uses: only A-Z fold.
bool reference_contains(std::string_view hay, std::string_view needle) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  if (needle.size() > hay.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= hay.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && fold(hay[at + i]) == fold(needle[i])) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

TEST(ContainsIgnoreCase, Table) {
  struct Case {
    std::string_view hay, needle;
    bool found;
  } const cases[] = {
      {"GitHub Login", "github", true},
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole", false},  // É and é differ: only A-Z fold
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"ab", "abc", false},                          // needle longer than the haystack
      {"@[`{", "`{", true},
      {"@", "`", false},                             // neighbours of A-Z do not fold
      {"[", "{", false},
      {"xx MY-LONG-ACCOUNT-NAME-1 yy", "my-long-account-name-1", true},  // 22 bytes: block and tail
      {"xx my-long-account-name-2 yy", "my-long-account-name-1", false}, // differs in the tail
      {"xx my-long-account-name-1 yy", "ny-long-account-name-1", false}, // differs at the start
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop", true},                    // exactly one block
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "abcdefghijklmnopqrstuvwxyz012345", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.hay) + " / " + std::string(c.needle));
    EXPECT_EQ(text::contains_ignore_case(c.hay, c.needle), c.found);
  }
}

TEST(ContainsIgnoreCase, MatchesByteByByteReference) {
  DeterministicRandom rng(3);
  std::vector<uint8_t> pool(1 << 16);
  DeterministicRandom::fill(&rng, pool);
  std::size_t next = 0;
  auto draw = [&](std::size_t bound) { return pool[next++ % pool.size()] % bound; };
  // Letters at and around the folding range, a few non-ASCII bytes, so matches are common.
  constexpr std::string_view alphabet = "aAbB@[`{zZ\xC3\xA9\x80";
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, ' ');
    for (auto& c : s) c = alphabet[draw(4) == 0 ? draw(alphabet.size()) : draw(4)];
    return s;
  };
  std::size_t const lengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 48};
  int found = 0, total = 0;
  for (int round = 0; round < 3000; ++round) {
    std::size_t n = lengths[draw(std::size(lengths))];
    std::string hay = random_bytes(n + draw(40));
    std::string needle;
    if (draw(2) == 0) {
      // A piece of the haystack with random case flips, which usually matches.
      std::size_t at = draw(hay.size() - n + 1);
      needle = hay.substr(at, n);
      for (auto& c : needle)
        if (draw(2) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
      if (draw(4) == 0) needle[draw(n)] = alphabet[draw(alphabet.size())];
    } else {
      needle = random_bytes(n);
    }
    bool expected = reference_contains(hay, needle);
    found += expected;
    ++total;
    ASSERT_EQ(text::contains_ignore_case(hay, needle), expected)
        << testing::PrintToString(hay) << " / " << testing::PrintToString(needle);
  }
  // Both answers must be well represented for the comparison to mean anything.
  EXPECT_GT(found, total / 5);
  EXPECT_LT(found, total * 4 / 5);
}

TEST(Wipe1024, ZeroesWholeBuffer) {
  std::array<uint8_t, 1024> buffer;
  buffer.fill(0xA5);
  text::wipe_1024(buffer);
  EXPECT_EQ(buffer, (std::array<uint8_t, 1024>{}));
}

}  // namespace
}  // namespace kelvane::support
