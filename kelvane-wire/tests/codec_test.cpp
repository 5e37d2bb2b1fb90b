#include <gtest/gtest.h>

#include <string>

#include "kelvane/wire/codec.hpp"

namespace kelvane::wire {
namespace {

std::span<uint8_t const> bytes_of(std::string_view text) {
  return {reinterpret_cast<uint8_t const*>(text.data()), text.size()};
}

TEST(Codec, Base64UrlRfc4648Vectors) {
  // RFC 4648 section 10, without the padding, in the URL-safe alphabet.
  struct Case { std::string_view plain, encoded; } const cases[] = {
      {"", ""},          {"f", "Zg"},           {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(b64url_encode(bytes_of(c.plain)), c.encoded);
    auto decoded = b64url_decode(c.encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
}

TEST(Codec, Base64UrlUsesTheUrlAlphabet) {
  uint8_t const bytes[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(b64url_encode(bytes), "-_-_");
  auto back = b64url_decode("-_-_");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST(Codec, Base64UrlDecodeRefuses) {
  struct Case { std::string_view text; char const* why; } const cases[] = {
      {"Zg==", "padding"},
      {"Zg=", "padding on a short group"},
      {"AB", "non-zero unused bits in a one-byte group"},
      {"AAB", "non-zero unused bits in a two-byte group"},
      {"Z", "a remainder of 1"},
      {"Zm9vY", "a remainder of 1 after whole groups"},
      {"Zm+v", "+ of the standard alphabet"},
      {"Zm/v", "/ of the standard alphabet"},
      {"Zm v", "a space"},
      {"Zm9v\n", "a line break"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(b64url_decode(c.text));
  }
}

TEST(Codec, DecodeExactWantsTheExactLength) {
  std::array<uint8_t, 3> out{};
  EXPECT_TRUE(b64url_decode_exact("Zm9v", out));
  EXPECT_EQ(out[0], 'f');
  // Two bytes where three are wanted, four where three are wanted, and a bad text: the output
  // is zeroed each time.
  for (std::string_view text : {"Zm8", "Zm9vYg", "Zm9v="}) {
    SCOPED_TRACE(text);
    out = {1, 2, 3};
    EXPECT_FALSE(b64url_decode_exact(text, out));
    EXPECT_EQ(out, (std::array<uint8_t, 3>{}));
  }
}

TEST(Codec, Base64UrlRoundTripsEveryLength) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < 140; ++n) {
    auto text = b64url_encode(bytes);
    EXPECT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
    auto back = b64url_decode(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
  // The lengths the records name.
  EXPECT_EQ(b64url_encode(std::vector<uint8_t>(16)).size(), 22u);
  EXPECT_EQ(b64url_encode(std::vector<uint8_t>(32)).size(), 43u);
  EXPECT_EQ(b64url_encode(std::vector<uint8_t>(64)).size(), 86u);
  EXPECT_EQ(b64url_encode(std::vector<uint8_t>(104)).size(), 139u);
  EXPECT_EQ(b64url_encode(std::vector<uint8_t>(135)).size(), 180u);
}

TEST(Codec, ParseIdAcceptsOnlyTheCanonicalText) {
  Id id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 17 + 3);
  std::string const text = encode_id(id);
  ASSERT_EQ(text.size(), 26u);
  auto parsed = parse_id(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, id);

  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last_bits = text;
  last_bits.back() = '1';  // the last character carries 2 unused bits, which must be zero
  struct Case { std::string text; char const* why; } const cases[] = {
      {upper, "upper case"},
      {text.substr(0, 25), "25 characters"},
      {text + "0", "27 characters"},
      {"i" + text.substr(1), "i, a look-alike of 1"},
      {"l" + text.substr(1), "l, a look-alike of 1"},
      {"o" + text.substr(1), "o, a look-alike of 0"},
      {"u" + text.substr(1), "u, outside the alphabet"},
      {last_bits, "non-zero unused bits"},
      {"-" + text.substr(1), "a character outside the alphabet"},
      {"", "empty"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(parse_id(c.text));
  }
  EXPECT_TRUE(parse_id(std::string(26, '0')));
}

}  // namespace
}  // namespace kelvane::wire
