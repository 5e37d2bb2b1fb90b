#include "kelvane/agent/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::support {
namespace {

using redact::MARKER;

// "[Kelvane: hidden]" spelt out, so the expectations read as the output does.
#define HID "[Kelvane: hidden]"

// Each case is also hidden with an index of its values, which must hide the same.
std::string redacted(std::string_view text, std::vector<std::string> const& secrets = {}) {
  std::string out = redact::redact_text(text, secrets);
  EXPECT_EQ(redact::redact_text_with_index(text, redact::SecretIndex(secrets)), out) << "with an index of the values";
  return out;
}

std::string hidden(std::string_view text, std::vector<std::string> const& secrets) {
  std::string out = redact::hide_values(text, secrets);
  EXPECT_EQ(redact::hide_values_with_index(text, redact::SecretIndex(secrets)), out) << "with an index of the values";
  return out;
}

TEST(Redact, MarkerIsSeventeenBytes) { EXPECT_EQ(MARKER, HID); }

TEST(Redact, Base64IsRfc4648Section4) {
  struct Case {
    std::string_view bytes, base64;
  } const cases[] = {
      // RFC 4648 section 10.
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},  // the two last characters of the standard alphabet
      {"user:pa ss", "dXNlcjpwYSBzcw=="},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(redact::base64_encode(c.bytes), c.base64);
  }
  std::vector<uint8_t> bytes = {0x00, 0x10, 0x83};
  EXPECT_EQ(redact::base64_encode(std::span<uint8_t const>(bytes)), "ABCD");
}

TEST(Redact, ValueEnd) {
  struct Case {
    std::string_view text;
    std::size_t start, end;
  } const cases[] = {
      {"abc def", 0, 3},
      {"abc", 0, 3},
      {"abc", 1, 3},
      {"abc", 3, 3},
      {"abc", 9, 3},                     // a start past the end
      {"a:b/c=d@e[f(g{h i", 0, 15},      // none of : / = @ [ ( { ends a value
      {"ab\"c", 0, 2},  {"ab&c", 0, 2},  {"ab'c", 0, 2},  {"ab)c", 0, 2},
      {"ab,c", 0, 2},   {"ab;c", 0, 2},  {"ab<c", 0, 2},  {"ab>c", 0, 2},
      {"ab]c", 0, 2},   {"ab`c", 0, 2},  {"ab|c", 0, 2},  {"ab}c", 0, 2},
      {"ab\tc", 0, 2},  {"ab\nc", 0, 2}, {"ab\vc", 0, 2}, {"ab\fc", 0, 2}, {"ab\rc", 0, 2},
      {"ab\xC2\x85" "c", 0, 2},      // U+0085
      {"ab\xC2\xA0" "c", 0, 2},      // U+00A0 no-break space
      {"ab\xE3\x80\x80" "c", 0, 2},  // U+3000 ideographic space
      {"ab\xE2\x80\xAF" "c", 0, 2},  // U+202F
      {"ab\xE2\x80\x8B" "c", 0, 6},  // U+200B zero width space is not White_Space
      {"\xC3\xA9t\xC3\xA9 x", 0, 5},
      {"ab\x1F" "c", 0, 4},          // U+001F is not White_Space
      {"ab\xFF" "c d", 0, 4},        // a stray byte is part of the value
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact::value_end(c.text, c.start), c.end);
  }
}

TEST(Redact, SecretFormsAreTheUsualEncodings) {
  auto const wiped = redact::secret_forms("hunter2!");
  std::vector<std::string> const forms(wiped.begin(), wiped.end());
  std::vector<std::string> expected = {
      "68756e7465723221",  // hex, lower and upper case: the longest come first
      "68756E7465723221",
      "=EiMyVGduVHa",      // padded base64 "aHVudGVyMiE=", reversed
      "hunter2%21",        // percent-encoded
      "aHVudGVyM",         // core at alignment 0: "aHVudGVyMiE" without its last 2 characters
      "odW50ZXIy",         // alignment 2: "AABodW50ZXIyIQ" without 3 at the front and 2 at the end
      "aHVudGVyM",         // the base64url cores: equal, but only a repeat right after is dropped
      "odW50ZXIy",
      "hunter2!",
      "!2retnuh",
      "h1bnRlcj",          // alignment 1: "AGh1bnRlcjIh" without 2 at the front and 2 at the end
                           // (its base64url twin came right after it and was dropped)
  };
  EXPECT_EQ(forms, expected);
  EXPECT_TRUE(redact::secret_forms("12345").empty());
}

TEST(Redact, HideValuesFindsEveryEncoding) {
  std::vector<std::string> const secrets = {"s3cr3t/Pa55"};
  struct Case {
    std::string_view why, text, expected;
  } const cases[] = {
      {"plain", "x=s3cr3t/Pa55;", "x=" HID ";"},
      {"twice", "s3cr3t/Pa55 s3cr3t/Pa55", HID " " HID},
      {"touching occurrences keep a marker each", "s3cr3t/Pa55s3cr3t/Pa55", HID HID},
      {"percent-encoded", "p=s3cr3t%2FPa55&q", "p=" HID "&q"},
      {"hex lower", "733363723374" "2f50613535", HID},
      {"hex upper", "7333637233742F50613535", HID},
      {"reversed", "55aP/t3rc3s", HID},
      {"padded base64 reversed", "=UTNhB1L0NjcjNzc", HID},
      {"base64 of the value alone", "czNjcjN0L1BhNTU=", HID "TU="},
      {"base64 after one byte", "QHMzY3IzdC9QYTU1", "QH" HID "U1"},      // "@" + value
      {"base64 after two bytes", "QEBzM2NyM3QvUGE1NQ==", "QEB" HID "NQ=="},  // "@@" + value
      {"base64url at alignment 1", "P3MzY3IzdC9QYTU1", "P3" HID "U1"},   // "?" + value
      {"base64url keeps its own alphabet", "_HMzY3IzdC9QYTU1", "_H" HID "U1"},
      {"other case is another text", "S3CR3T/PA55", "S3CR3T/PA55"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(hidden(c.text, secrets), c.expected);
  }
}

// Everyday commands print a value escaped: shells quote it, JSON encoders escape it, URLs
// percent-encode it in either case, and base64 is wrapped into lines. Each is hidden, and the
// marker takes exactly the escaped bytes, so the rest reads as it did.
TEST(Redact, HideValuesInItsEscapedForms) {
  std::vector<std::string> const secrets = {"pa$w&rd!4/2x"};
  struct Case {
    std::string_view why, text, expected;
  } const cases[] = {
      {"declare -p and export -p quote $ in double quotes", "declare -x TOKEN=\"pa\\$w&rd!4/2x\"",
       "declare -x TOKEN=\"" HID "\""},
      {"printf %q puts a backslash before $ & !", "pa\\$w\\&rd\\!4/2x done", HID " done"},
      {"JSON as Go writes it", "{\"t\":\"pa$w\\u0026rd!4/2x\"}", "{\"t\":\"" HID "\"}"},
      {"JSON with every character escaped",
       "\"\\u0070\\u0061\\u0024\\u0077\\u0026\\u0072\\u0064\\u0021\\u0034\\u002f\\u0032\\u0078\"", "\"" HID "\""},
      {"JSON escaping the slash", "\"pa$w\\u0026rd!4\\/2x\"", "\"" HID "\""},
      {"percent escapes in lower case", "?t=pa%24w%26rd%214%2f2x&u=1", "?t=" HID "&u=1"},
      {"percent escapes in upper case, as before", "?t=pa%24w%26rd%214%2F2x", "?t=" HID},
      {"the value as it is, as before", "t=pa$w&rd!4/2x;", "t=" HID ";"},
      {"escapes that spell something else stay as they are", "\\$HOME \\u0026 %20 \\\\ 100%",
       "\\$HOME \\u0026 %20 \\\\ 100%"},
      {"an escape of part of the value shows as it is", "pa\\$w&rd!4/", "pa\\$w&rd!4/"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(hidden(c.text, secrets), c.expected);
  }

  // A value with characters JSON must escape, written by a JSON encoder.
  EXPECT_EQ(hidden("{\"path\":\"C:\\\\keys\\\\id\\\"99\"}", {"C:\\keys\\id\"99"}), "{\"path\":\"" HID "\"}");
  // A value outside the Basic Multilingual Plane, as a surrogate pair.
  EXPECT_EQ(hidden("\"k\\ud83d\\ude00y-2024\"", {"k\U0001F600y-2024"}), "\"" HID "\"");
}

// base64 of a long text (a certificate, a mail part) is wrapped at 76 columns, often across the
// value: the whole encoded value is hidden, line break included.
TEST(Redact, HideValuesInBase64WrappedAcrossLines) {
  std::string const value = "correct horse battery";
  for (std::size_t before : {40, 48, 54, 55, 56}) {  // the value's encoding crosses the first break
    SCOPED_TRACE(before);
    std::string const encoded = redact::base64_encode(std::string(before, 'a') + value + std::string(60, 'z'));
    std::string wrapped;
    for (std::size_t at = 0; at < encoded.size(); at += 76) wrapped += encoded.substr(at, 76) + "\r\n";
    std::string const out = hidden(wrapped, {value});
    ASSERT_NE(out.find(MARKER), std::string::npos);
    // Nothing of the value's encoding is left: the lines around the marker are only the
    // encodings of the bytes before and after it.
    std::string const seen = out.substr(0, out.find(MARKER));
    EXPECT_LE(seen.size(), (before / 3) * 4 + 3);
    EXPECT_EQ(out.substr(out.find(MARKER) + MARKER.size()).find(MARKER), std::string::npos);
    // The other line breaks stay where they were.
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  }
  // Wrapped at other widths, and with Unix line breaks.
  std::string const encoded = redact::base64_encode("header: " + value + " trailer");
  std::string wrapped;
  for (std::size_t at = 0; at < encoded.size(); at += 10) wrapped += encoded.substr(at, 10) + "\n";
  EXPECT_NE(hidden(wrapped, {value}).find(MARKER), std::string::npos);
}

TEST(Redact, HideValuesInsideLongerBase64AtEveryAlignment) {
  std::string const value = "correct horse";
  for (std::string prefix : {"", "a", "ab", "abc", "abcd"}) {
    for (std::string suffix : {"", "x", "xy", "xyz"}) {
      std::string stream = prefix + value + suffix;
      std::string encoded = redact::base64_encode(stream);
      SCOPED_TRACE(encoded);
      std::string out = hidden(encoded, {value});
      EXPECT_NE(out.find(MARKER), std::string::npos);
      // base64url: the same text with '+' '/' swapped and no padding.
      std::string url = encoded;
      for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
      EXPECT_NE(hidden(url, {value}).find(MARKER), std::string::npos);
    }
  }
}

TEST(Redact, HideValuesInPrefix) {
  std::vector<std::string> const hunter = {"hunter22"};
  struct Case {
    std::string_view why;
    std::vector<std::string> secrets;
    std::string_view text;
    std::size_t keep;
    std::string_view expected;
  } const cases[] = {
      {"an occurrence straddling the end is hidden whole", hunter, "abc hunter22 xyz", 6, "abc " HID},
      {"one that starts at the end is not shown", hunter, "abc hunter22 xyz", 4, "abc "},
      {"one inside is hidden", hunter, "abc hunter22 xyz", 14, "abc " HID " x"},
      {"nothing kept", hunter, "hunter22", 0, ""},
      {"a touching copy after the end stays out", hunter, "x hunter22hunter22", 5, "x " HID},
      {"a chain of overlaps runs on as one stretch", {"aaaaaa"}, "x aaaaaaaaaaaa y", 4, "x " HID},
      {"past the end: all of it", hunter, "hunter22!", 50, HID "!"},
      {"no occurrence", hunter, "plain text", 5, "plain"},
      {"no values", {}, "hunter22 x", 7, "hunter2"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(redact::hide_values_in_prefix(c.text, c.secrets, c.keep), c.expected);
  }
}

TEST(Redact, PatternsRepeatedOverALongTextAreRead) {
  // Each pattern written back to back: every occurrence's value runs to the end of the text.
  // How the time grows with such texts is measured by the redaction benchmark.
  for (std::string_view unit : {"--token=", "sk-", "://", "token=", "://@", "--password '", "token=" HID, HID "token="}) {
    SCOPED_TRACE(unit);
    std::string text;
    while (text.size() < 64 * 1024) text += unit;
    std::string out = redacted(text);
    EXPECT_FALSE(out.empty());
  }
}

TEST(Redact, ShortAndEmptyValuesAreNeverLookedFor) {
  struct Case {
    std::string_view why;
    std::vector<std::string> secrets;
    std::string_view text, expected;
  } const cases[] = {
      {"no values", {}, "anything at all", "anything at all"},
      {"empty value", {""}, "abc", "abc"},
      {"5 bytes", {"12345"}, "12345 3132333435 54321 MTIzNDU=", "12345 3132333435 54321 MTIzNDU="},
      {"6 bytes", {"123456"}, "123456 313233343536", HID " " HID},
      {"short values skipped, long ones kept", {"ab", "abcdefg"}, "ab abcdefg", "ab " HID},
      {"empty text", {"abcdefg"}, "", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(hidden(c.text, c.secrets), c.expected);
  }
}

TEST(Redact, OverlappingSecretsLeaveNothingVisible) {
  struct Case {
    std::string_view why;
    std::vector<std::string> secrets;
    std::string_view text, expected;
  } const cases[] = {
      // Replacing the first value before looking for the second would leave "second" showing.
      {"two values overlap", {"firstAAA", "AAAsecond"}, "<firstAAAsecond>", "<" HID ">"},
      {"listed the other way round", {"AAAsecond", "firstAAA"}, "<firstAAAsecond>", "<" HID ">"},
      {"one value inside another", {"abcdefgh", "cdefgh"}, "abcdefgh cdefgh", HID " " HID},
      // A value and its own reversed form sharing their middle byte.
      {"value and reversal overlap", {"abcdefgh"}, "hgfedcbabcdefgh", HID},
      // A periodic value overlapping itself: non-overlapping matches would leave "abc".
      {"value overlaps itself", {"abcabcabc"}, "abcabcabcabc", HID},
      {"value overlaps itself, longer", {"aaaaaa"}, "aaaaaaa!", HID "!"},
      {"value touching its hex form", {"616263646566"}, "616263646566363136323633363436353636", HID HID},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(hidden(c.text, c.secrets), c.expected);
  }
}

// A vault's worth of values in one index: values that share their first bytes (so share a
// place in its table), one inside another, repeats, short ones, and the texts they stand in, in
// every encoding. The index hides exactly what the values hide.
TEST(Redact, AnIndexOfManyValuesHidesWhatTheValuesHide) {
  std::vector<std::string> values;
  for (int i = 0; i < 500; ++i) {
    values.push_back("Pw-" + std::to_string(i * 7919) + "-Zq8x!");
    if (i % 7 == 0) values.push_back("Pw-" + std::to_string(i * 7919));  // a value inside another
    if (i % 11 == 0) values.push_back(values[static_cast<std::size_t>(i) / 2]);  // a password used twice
    if (i % 13 == 0) values.push_back("ab" + std::to_string(i % 10));  // too short to look for
  }
  values.push_back("aaaaaa");
  redact::SecretIndex const index(values);
  ASSERT_FALSE(index.empty());

  std::string const in_use = "Pw-" + std::to_string(77 * 7919);
  std::string const texts[] = {
      "",
      "short",
      "nothing of the vault in here at all",
      "login " + values[5] + " " + values[6] + values[7],
      "prefix only: Pw-0 Pw- Pw-7919",
      "hex " + std::string("50772d30") + " and aaaaaaaaaa",
      "base64 " + redact::base64_encode("xx" + values[40] + "yy") + " end",
      "wrapped\n" + redact::base64_encode(std::string(50, 'q') + values[100] + std::string(50, 'q')).insert(76, "\r\n"),
      "escaped {\"p\":\"" + in_use + "\\u002dZq8x!\"} and %50%77%2d" + values[2].substr(3),
      "reversed " + std::string(values[9].rbegin(), values[9].rend()),
      "curl -u bob:" + values[300] + " https://bob:" + values[301] + "@example.com --token " + values[302],
  };
  for (std::string const& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redact::hide_values_with_index(text, index), redact::hide_values(text, values));
    EXPECT_EQ(redact::redact_text_with_index(text, index), redact::redact_text(text, values));
  }
  // An index of nothing, or of values too short to look for, hides only by pattern.
  for (redact::SecretIndex const& none : {redact::SecretIndex{}, redact::SecretIndex(std::vector<std::string>{"abc"})}) {
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(redact::redact_text_with_index("x --token abcdef123456 Pw-0-Zq8x!", none), "x --token " HID " Pw-0-Zq8x!");
  }
}

TEST(Redact, CredentialFlagsInText) {
  struct Case {
    std::string_view text, expected;
  } const cases[] = {
      {"tool --token=abc123 -v", "tool --token=" HID " -v"},
      {"tool --TOKEN=abc123", "tool --TOKEN=" HID},
      {"tool --password hunter2 --verbose", "tool --password " HID " --verbose"},
      {"tool --password \t  hunter2", "tool --password \t  " HID},
      {"tool --password\xC2\xA0hunter2", "tool --password\xC2\xA0" HID},  // any White_Space
      {"tool --password --verbose", "tool --password --verbose"},          // another option
      {"tool --password", "tool --password"},
      {"tool --password=", "tool --password="},
      {"tool --passwordx y", "tool --passwordx y"},   // no white space or '=' after the flag
      {"tool x--password y", "tool x--password y"},   // the flag does not start a word
      {"tool _--secret y", "tool _--secret y"},
      {"tool (--secret y)", "tool (--secret " HID ")"},
      {"a --passwd p1 --secret p2 --api-key p3 --apikey p4 --client-secret p5",
       "a --passwd " HID " --secret " HID " --api-key " HID " --apikey " HID " --client-secret " HID},
      // A quoted value is hidden up to its closing quote, so no word of a passphrase shows.
      {"tool --password 'two words' x", "tool --password '" HID "' x"},
      {"tool --password \"-starts with a dash\"", "tool --password \"" HID "\""},
      {"tool --password 'unclosed words", "tool --password '" HID " words"},
      {"tool --api-key=\"sk-abc def\" x", "tool --api-key=\"" HID "\" x"},
      {"tool --token=\"abc def\" x", "tool --token=\"" HID "\" x"},
      {"tool --token=''", "tool --token=''"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

TEST(Redact, SecretKeyNames) {
  struct Case {
    std::string_view text, expected;
  } const cases[] = {
      {"password=hunter2&user=bob", "password=" HID "&user=bob"},
      {"PASSWORD=hunter2", "PASSWORD=" HID},
      {"pwd='hunter 2'", "pwd='" HID "'"},
      {"export API_KEY=\"abc\"", "export API_KEY=\"" HID "\""},
      {"apikey=", "apikey="},
      {"password='' x", "password='' x"},              // an empty quoted value hides nothing
      {"password = hunter2", "password = hunter2"},     // white space before '=': not a key=value
      {"mypassword=hunter2", "mypassword=hunter2"},     // the key does not start a word
      {"my-password=hunter2", "my-password=" HID},
      {"refresh_token=abc", "refresh_token=abc"},       // '_' is a word character
      {"x.access_token=abc", "x.access_token=" HID},
      {"client_secret=s auth_token=t passwd=u secret=v token=w",
       "client_secret=" HID " auth_token=" HID " passwd=" HID " secret=" HID " token=" HID},
      // JSON-like "key": "value".
      {R"({"password": "hunter2", "user": "bob"})", R"({"password": ")" HID R"(", "user": "bob"})"},
      {R"({"Password":"hunter2"})", R"({"Password":")" HID R"("})"},
      {R"({"password" :  "a b c"})", R"({"password" :  ")" HID R"("})"},
      {R"(password: "hunter2")", R"(password: ")" HID R"(")"},
      {R"({"password": 12345678})", R"({"password": 12345678})"},   // a number is not taken
      {R"({"password": 'single'})", R"({"password": 'single'})"},
      {R"(password: hunter2)", R"(password: hunter2)"},
      {R"({"password": "unterminated)", R"({"password": ")" HID},
      // An escaped quote does not end the JSON string, so its rest stays hidden.
      {R"({"password": "a\"b c", "n": 1})", R"({"password": ")" HID R"(", "n": 1})"},
      {R"({"token": "a\\", "n": "x"})", R"({"token": ")" HID R"(", "n": "x"})"},
      {R"({"password": ""})", R"({"password": ""})"},
      {R"({"passwords": "x"})", R"({"passwords": "x"})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

TEST(Redact, FlagAndKeyNameTogether) {
  // "--token=" is also the key "token" followed by '='; both passes take the same value.
  EXPECT_EQ(redacted("--token=\"abc\""), "--token=\"" HID "\"");
  EXPECT_EQ(redacted("--password=abc def"), "--password=" HID " def");
}

TEST(Redact, SchemeWords) {
  struct Case {
    std::string_view text, expected;
  } const cases[] = {
      {"Authorization: Bearer abcdefgh", "Authorization: Bearer " HID},
      {"Authorization: Bearer abcdefg", "Authorization: Bearer abcdefg"},   // 7 bytes
      {"authorization: bearer abcdefgh\r\nx: y", "authorization: bearer " HID "\r\nx: y"},
      {"BEARER abcdefgh", "BEARER " HID},
      {"xbearer abcdefgh", "xbearer abcdefgh"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic " HID},
      {"Basic abcdefg", "Basic abcdefg"},
      {"a basic  question", "a basic  question"},
      {"bearer\tabcdefghij", "bearer\tabcdefghij"},   // the scheme word ends in a space
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

TEST(Redact, UrlPasswords) {
  struct Case {
    std::string_view text, expected;
  } const cases[] = {
      {"git clone https://bob:hunter2@example.com/r.git", "git clone https://bob:" HID "@example.com/r.git"},
      {"https://bob@example.com/", "https://bob@example.com/"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"postgres://u:p@db/x and ftp://a:b@c", "postgres://u:" HID "@db/x and ftp://a:" HID "@c"},
      {"https://bob:@example.com", "https://bob:@example.com"},
      // A password written with a raw '@' is hidden up to the last '@' before the path.
      {"https://bob:p@ss@example.com/a@b", "https://bob:" HID "@example.com/a@b"},
      {"\"https://bob:pw@h\"", "\"https://bob:" HID "@h\""},
      {"https://x/y?u=a:b@c", "https://x/y?u=a:" HID "@c"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

TEST(Redact, TokenPrefixes) {
  struct Case {
    std::string_view text, expected;
  } const cases[] = {
      {"ghp_abcdefghijk", "ghp_abcdefghijk"},          // 11 token characters stay visible
      {"ghp_abcdefghijkl", HID},                       // 12 are hidden with the prefix
      {"GHP_abcdefghijkl", "GHP_abcdefghijkl"},        // prefixes match in their own case only
      {"xghp_abcdefghijkl", "xghp_abcdefghijkl"},      // not at the start of a word
      {"(ghp_abcdefghijkl)", "(" HID ")"},
      {"ghp_abc.def-ghi_jkl/x", HID "/x"},             // '-' '.' '_' are token characters
      {"AKIAABCDEFGHIJKL", HID},
      {"akiaabcdefghijkl", "akiaabcdefghijkl"},
      {"k=sk-0123456789ab", "k=" HID},
      {"sk_live_0123456789ab rk_live_0123456789ab", HID " " HID},
      {"github_pat_0123456789ab glpat-0123456789ab", HID " " HID},
      {"xoxb-0123456789ab xoxp-0123456789ab xapp-0123456789ab", HID " " HID " " HID},
      {"gho_0123456789ab ghs_0123456789ab ghu_0123456789ab", HID " " HID " " HID},
      {"vsk_0123456789ab vdk_0123456789ab ovix_pat_0123456789ab", HID " " HID " " HID},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

TEST(Redact, MergeOfPatternSpans) {
  struct Case {
    std::string_view why, text, expected;
  } const cases[] = {
      // The flag's value is a URL whose password is a nested span: one marker.
      {"nested", "--token https://u:p@h", "--token " HID},
      // The JSON string ends at its quote; the quoted "pwd=" value that starts inside it ends at
      // the closing apostrophe beyond it: two markers. The JSON string's closing quote is then
      // under a marker, so the text is read once more, as a second redaction would read it: the
      // string runs to the end of the text, and the apostrophe is hidden too.
      {"overlap without nesting", "\"password\": \"pwd='a\" b'", "\"password\": \"" HID HID HID},
      {"overlap, then more text", "\"password\": \"pwd='a\" b' \"n\": 1", "\"password\": \"" HID HID HID "\"n\": 1"},
      {"no spans", "nothing to see", "nothing to see"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

TEST(Redact, GivenValueBeforeThePatterns) {
  std::vector<std::string> const secrets = {"hunter22"};
  // hide_values puts the marker after "password="; the key pass finds the marker as the value
  // and leaves it as it is.
  EXPECT_EQ(redacted("password=hunter22", secrets), "password=" HID);
  EXPECT_EQ(redacted("Authorization: Bearer hunter22", secrets), "Authorization: Bearer " HID);
  // The value runs on past the marker: the rest is hidden beside it.
  EXPECT_EQ(redacted("password=hunter22tail", secrets), "password=" HID HID);
  EXPECT_EQ(redacted("echo hunter22", secrets), "echo " HID);
  EXPECT_EQ(redacted("echo hunter2", secrets), "echo hunter2");
  // A given value that runs across a URL's ':' leaves no visible separator: the marker in the
  // user part stands in for it, and the rest of the password up to the '@' is hidden beside it.
  std::vector<std::string> const across = {"er:pass"};
  EXPECT_EQ(redacted("https://user:password@host/x", across), "https://us" HID HID "@host/x");
  EXPECT_EQ(redacted("https://user:pass:word@host/x", across), "https://us" HID ":" HID "@host/x");
  EXPECT_EQ(redacted("https://user:pass@host/x", across), "https://us" HID "@host/x");
}

// A text that holds the marker already (the hook hid a report's texts before the desktop
// redacts them again) keeps it as it is; a text that only looks like it is hidden as any value.
TEST(Redact, TheMarkerIsNotHiddenAgain) {
  struct Case {
    std::string_view why, text, expected;
  } const cases[] = {
      {"after Bearer", "Authorization: Bearer " HID, "Authorization: Bearer " HID},
      {"after Basic, then more", "Authorization: Basic " HID "\r\nAccept: */*", "Authorization: Basic " HID "\r\nAccept: */*"},
      {"after a key and '='", "password=" HID "&user=bob", "password=" HID "&user=bob"},
      {"after a quoted key and '='", "export API_KEY=\"" HID "\"", "export API_KEY=\"" HID "\""},
      {"after a flag", "tool --token " HID " -v", "tool --token " HID " -v"},
      {"after a flag and '='", "tool --password=" HID, "tool --password=" HID},
      {"inside JSON", R"({"password": ")" HID R"(", "token":")" HID R"("})",
       R"({"password": ")" HID R"(", "token":")" HID R"("})"},
      {"a URL's password", "https://bob:" HID "@example.com/x", "https://bob:" HID "@example.com/x"},
      // The marker's own colon is never the one between a URL's user and password.
      {"a URL's user", "git clone https://" HID "@github.com/o/r.git", "git clone https://" HID "@github.com/o/r.git"},
      {"a URL's user and password", "https://" HID ":" HID "@h/x", "https://" HID ":" HID "@h/x"},
      {"a URL's user and password in one", "https://" HID HID "@h", "https://" HID HID "@h"},
      {"the user part ends in a marker", "https://bob" HID "@h", "https://bob" HID "@h"},
      {"twice in a row", "Bearer " HID HID, "Bearer " HID HID},
      {"twice with a space", "Bearer " HID " " HID, "Bearer " HID " " HID},
      // What follows the marker inside the same value is hidden beside it; nothing else moves.
      {"a value that runs on past the marker", "password=" HID "rest&x=1", "password=" HID HID "&x=1"},
      {"a value that ends in the marker is one hidden stretch", "password=abc" HID, "password=" HID},
      {"a value with the marker inside", "Bearer abc" HID "def", "Bearer " HID},
      // Not the marker: the value's first word is hidden as any other.
      {"another word in the brackets", "Bearer [Kelvane: shown]", "Bearer " HID " shown]"},
      {"another letter case", "Bearer [kelvane: hidden]", "Bearer " HID " hidden]"},
      {"cut short", "password=[Kelvane: hidde", "password=" HID " hidde"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(redacted(c.text), c.expected);
  }
}

// The hook redacts what it reports and the desktop redacts it again: the second time finds
// nothing left to hide. Texts with markers in them already stand for a report the hook hid.
TEST(Redact, RedactingTwiceChangesNothing) {
  std::vector<std::string> const secrets = {"hunter22", "ghp_given0123456789"};
  for (std::string_view text : {
           // URLs: a marker as the user, as the password, around the colon, beside text.
           "git clone https://ghp_0123456789abcdef@github.com/o/r.git",
           "git clone https://ghp_given0123456789@github.com/o/r.git",
           "git clone https://" HID "@github.com/o/r.git",
           "https://bob:" HID "@example.com/x",
           "https://" HID ":" HID "@example.com/x",
           "https://" HID ":pw@h https://bob:" HID "tail@h https://" HID "tail@h",
           "https://us" HID "word@h/a@b?x=" HID ":y@z",
           "https://ghp_0123456789abcdef:hunter22@h",
           "\"https://" HID "@h\" 'ftp://a:" HID "'",
           // Flags, key=value, the schemes, JSON, tokens and given values, each with a marker.
           "tool --token " HID " --password=" HID "x --secret '" HID " two' --api-key=\"" HID "\"",
           "password=" HID "&pwd='" HID " x'&token=" HID HID "&user=bob",
           "Authorization: Bearer " HID "\r\nProxy-Authorization: Basic " HID "abc",
           R"({"password": ")" HID R"(", "token":")" HID " " HID R"(", "api_key": "a\")" HID R"("})",
           "echo " HID " " HID "hunter22 ghp_0123456789ab" HID " sk-" HID "0123456789ab",
           "--password " HID "\n--token\t" HID,
           // A password that runs past the '/' that ended the host, then on to an '@' beyond it.
           "https://bob:pw//x@h@i/p",
           // Two spans that overlap without nesting, so one value's closing quote is hidden.
           "\"password\": \"pwd='a\" b' and \"token\": \"x\"",
           // Texts the first pass hides for the first time.
           "curl -H 'Authorization: Bearer abcdefgh12' https://api.example.com",
           "mysql --password hunter22 -u root",
           "password=hunter22tail&user=bob",
           R"({"token":"ghp_abcdefghijkl","api_key":"x y"})",
           "git clone https://bob:hunter22@example.com/r.git",
           "--token=\"abc def\" sk-0123456789ab",
           "Authorization: Basic dXNlcjpwYXNz\r\nX-Api-Key: hunter22",
       }) {
    SCOPED_TRACE(text);
    std::string const once = redacted(text, secrets);
    EXPECT_EQ(redacted(once, secrets), once);
    EXPECT_EQ(redacted(once), once);
  }
}

TEST(Redact, Argv) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string_view why;
    Args argv, expected;
  } const cases[] = {
      {"flag then value", {"--password", "hunter2", "--verbose"}, {"--password", HID, "--verbose"}},
      {"flag in upper case", {"--PASSWORD", "hunter2"}, {"--PASSWORD", HID}},
      {"empty value stays empty", {"--token", ""}, {"--token", ""}},
      {"a value beginning with '-'", {"--secret", "-x"}, {"--secret", HID}},
      {"first argument never hidden by a flag", {"hunter2"}, {"hunter2"}},
      {"joined by '='", {"tool", "--token=abc"}, {"tool", "--token=" HID}},
      {"the flag is compared whole", {"--tokens", "abc"}, {"--tokens", "abc"}},
      {"after a hidden value", {"--token", "--token", "x"}, {"--token", HID, HID}},
      {"patterns in an argument", {"curl", "-H", "Authorization: Bearer abcdefgh"},
       {"curl", "-H", "Authorization: Bearer " HID}},
      {"no arguments", {}, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(redact::redact_argv(c.argv, {}), c.expected);
  }
  Args const argv = {"mysql", "-phunter2x"};
  std::vector<std::string> const secrets = {"hunter2x"};
  EXPECT_EQ(redact::redact_argv(argv, secrets), (Args{"mysql", "-p" HID}));
}

TEST(Redact, InputsAreLeftUnchanged) {
  std::string const text = "--password hunter2";
  std::vector<std::string> const argv = {"--password", "hunter2"};
  std::vector<std::string> const secrets = {"hunter2"};
  auto out = redact::redact_text(text, secrets);
  auto args = redact::redact_argv(argv, secrets);
  EXPECT_EQ(text, "--password hunter2");
  EXPECT_EQ(argv[1], "hunter2");
}

}  // namespace
}  // namespace kelvane::support
