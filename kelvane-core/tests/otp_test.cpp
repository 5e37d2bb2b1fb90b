#include "kelvane/core/otp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/support/hex.hpp"

namespace kelvane::support {
namespace {

using otp::OtpAlgorithm;
using otp::OtpKind;
using otp::OtpParams;

constexpr std::string_view RFC_SEED_SHA1 = "12345678901234567890";
constexpr std::string_view RFC_SEED_SHA256 = "12345678901234567890123456789012";
constexpr std::string_view RFC_SEED_SHA512 = "1234567890123456789012345678901234567890123456789012345678901234";

// "JBSWY3DPEHPK3PXP" is the base32 of these ten bytes.
constexpr std::string_view HELLO_KEY = "JBSWY3DPEHPK3PXP";
constexpr std::string_view HELLO_HEX = "48656c6c6f21deadbeef";

std::span<uint8_t const> bytes_of(std::string_view s) {
  return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

OtpParams with_secret(std::string_view secret) {
  OtpParams p;
  for (std::size_t i = 0; i < secret.size(); ++i) p.secret.bytes[i] = static_cast<uint8_t>(secret[i]);
  p.secret_length = static_cast<uint8_t>(secret.size());
  return p;
}

std::string code_text(uint32_t code, uint8_t digits) {
  return std::string(otp::format_code(code, digits).text.as_str());
}

// ---- codes ----

TEST(Otp, Rfc4226AppendixD) {
  constexpr uint32_t expected[] = {755224, 287082, 359152, 969429, 338314,
                                   254676, 287922, 162583, 399871, 520489};
  for (uint64_t counter = 0; counter < 10; ++counter) {
    SCOPED_TRACE(counter);
    EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, bytes_of(RFC_SEED_SHA1), counter, 6), expected[counter]);
  }
}

TEST(Otp, Rfc6238AppendixB) {
  struct Case { int64_t unix; OtpAlgorithm algorithm; std::string_view code; } const cases[] = {
      {59, OtpAlgorithm::Sha1, "94287082"},
      {59, OtpAlgorithm::Sha256, "46119246"},
      {59, OtpAlgorithm::Sha512, "90693936"},
      {1111111109, OtpAlgorithm::Sha1, "07081804"},
      {1111111109, OtpAlgorithm::Sha256, "68084774"},
      {1111111109, OtpAlgorithm::Sha512, "25091201"},
      {1111111111, OtpAlgorithm::Sha1, "14050471"},
      {1111111111, OtpAlgorithm::Sha256, "67062674"},
      {1111111111, OtpAlgorithm::Sha512, "99943326"},
      {1234567890, OtpAlgorithm::Sha1, "89005924"},
      {1234567890, OtpAlgorithm::Sha256, "91819424"},
      {1234567890, OtpAlgorithm::Sha512, "93441116"},
      {2000000000, OtpAlgorithm::Sha1, "69279037"},
      {2000000000, OtpAlgorithm::Sha256, "90698825"},
      {2000000000, OtpAlgorithm::Sha512, "38618901"},
      {20000000000, OtpAlgorithm::Sha1, "65353130"},
      {20000000000, OtpAlgorithm::Sha256, "77737706"},
      {20000000000, OtpAlgorithm::Sha512, "47863826"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unix << " algorithm " << int(c.algorithm));
    std::string_view seed = c.algorithm == OtpAlgorithm::Sha1     ? RFC_SEED_SHA1
                            : c.algorithm == OtpAlgorithm::Sha256 ? RFC_SEED_SHA256
                                                                  : RFC_SEED_SHA512;
    OtpParams p = with_secret(seed);
    p.algorithm = c.algorithm;
    p.digits = 8;
    // Anywhere inside the second gives the same code.
    for (int64_t ms : {int64_t{0}, int64_t{999}}) {
      auto code = otp::current_code(p, c.unix * 1000 + ms);
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(code_text(*code, 8), c.code);
    }
  }
}

TEST(Otp, HotpDigitsAndAlgorithms) {
  auto seed = bytes_of(RFC_SEED_SHA1);
  // Ten digits give the 31-bit truncated value itself (RFC 4226 Appendix D, "Truncated").
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, seed, 0, 10), 1284755224u);
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, seed, 7, 10), 82162583u);
  EXPECT_EQ(code_text(82162583u, 10), "0082162583");
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, seed, 0, 7), 4755224u);
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, seed, 0, 9), 284755224u);
  // Digits outside 6..10 are clamped.
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, seed, 0, 0), 755224u);
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha1, seed, 0, 200), 1284755224u);
  // Any algorithm value beyond the three is SHA-512.
  auto long_seed = bytes_of(RFC_SEED_SHA512);
  EXPECT_EQ(otp::hotp(static_cast<OtpAlgorithm>(9), long_seed, 1, 8),
            otp::hotp(OtpAlgorithm::Sha512, long_seed, 1, 8));
  EXPECT_EQ(otp::hotp(OtpAlgorithm::Sha512, long_seed, 1, 8), 90693936u);
  // An empty key is still HMAC (no crash, a code of the right size).
  for (auto algorithm : {OtpAlgorithm::Sha1, OtpAlgorithm::Sha256, OtpAlgorithm::Sha512}) {
    auto code = otp::hotp(algorithm, {}, 0, 6);
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(*code, 1000000u);
  }
}

TEST(Otp, CurrentCodeCounters) {
  OtpParams p = with_secret(RFC_SEED_SHA1);
  auto at = [&](int64_t now_ms) { return otp::current_code(p, now_ms).value_or(~0u); };
  auto hotp = [&](uint64_t counter) { return otp::hotp(OtpAlgorithm::Sha1, bytes_of(RFC_SEED_SHA1), counter, 6).value(); };
  EXPECT_EQ(at(29999), hotp(0));
  EXPECT_EQ(at(30000), hotp(1));
  EXPECT_EQ(at(-1), hotp(0));  // before 1970 counts as step 0
  EXPECT_EQ(at(-30001), hotp(0));
  EXPECT_EQ(at(std::numeric_limits<int64_t>::min()), hotp(0));
  EXPECT_EQ(at(std::numeric_limits<int64_t>::max()),
            hotp(static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000 / 30)));
  p.period = 0;  // only a hand-built record has this; it counts as one second
  EXPECT_EQ(at(5999), hotp(5));
  p.period = 60;
  EXPECT_EQ(at(119999), hotp(1));
  p.kind = OtpKind::Hotp;  // the stored counter, whatever the time
  p.counter = 7;
  EXPECT_EQ(at(0), hotp(7));
  EXPECT_EQ(at(1700000000000), hotp(7));
  EXPECT_EQ(p.counter, 7u);
}

TEST(Otp, MsLeft) {
  struct Case { uint16_t period; int64_t now_ms; uint32_t left; } const cases[] = {
      {30, 0, 30000},           // at a boundary the whole step is left, never 0
      {30, 29999, 1},
      {30, 30000, 30000},
      {30, 1, 29999},
      {30, -1, 1},              // the remainder is taken as non-negative
      {30, -30000, 30000},
      {0, 0, 1000},             // a period of 0 counts as 1 second
      {0, 999, 1},
      {65535, 65534999, 1},
      {30, std::numeric_limits<int64_t>::min(), 30000 - uint32_t(std::numeric_limits<int64_t>::min() % 30000 + 30000) % 30000},
      {30, std::numeric_limits<int64_t>::max(), 30000 - uint32_t(std::numeric_limits<int64_t>::max() % 30000)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.period << " at " << c.now_ms);
    OtpParams p;
    p.period = c.period;
    EXPECT_EQ(otp::ms_left(p, c.now_ms), c.left);
  }
}

TEST(Otp, FormatCode) {
  struct Case { uint32_t code; uint8_t digits; std::string_view text; uint8_t group; } const cases[] = {
      {755224, 6, "755224", 3},
      {1, 6, "000001", 3},
      {1234567, 6, "234567", 3},          // only the low digits are shown
      {7, 7, "0000007", 3},
      {81804, 8, "00081804", 4},
      {123456789, 9, "123456789", 4},
      {82162583, 10, "0082162583", 5},
      {4294967295u, 10, "4294967295", 5},
      {12, 5, "000012", 3},               // clamped to 6
      {12, 11, "0000000012", 5},          // clamped to 10
      {12, 0, "000012", 3},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << "/" << int(c.digits));
    auto out = otp::format_code(c.code, c.digits);
    EXPECT_EQ(out.text.as_str(), c.text);
    EXPECT_EQ(out.group, c.group);
  }
}

// ---- setup keys and links ----

struct Expected {
  std::string_view secret_hex = HELLO_HEX;
  OtpKind kind = OtpKind::Totp;
  OtpAlgorithm algorithm = OtpAlgorithm::Sha1;
  uint8_t digits = 6;
  uint16_t period = 30;
  uint64_t counter = 0;
  std::string_view issuer = "";
  std::string_view account = "";
};

void expect_params(OtpParams const& p, Expected const& e) {
  EXPECT_EQ(to_hex(p.secret_bytes()), e.secret_hex);
  EXPECT_EQ(p.kind, e.kind);
  EXPECT_EQ(p.algorithm, e.algorithm);
  EXPECT_EQ(p.digits, e.digits);
  EXPECT_EQ(p.period, e.period);
  EXPECT_EQ(p.counter, e.counter);
  EXPECT_EQ(p.issuer.as_str(), e.issuer);
  EXPECT_EQ(p.account.as_str(), e.account);
  for (std::size_t i = p.secret_length; i < otp::MAX_SECRET; ++i) EXPECT_EQ(p.secret.bytes[i], 0) << i;
}

struct SetupCase {
  std::string text;
  std::optional<Expected> ok;
  std::optional<CoreError> error = std::nullopt;
};

void run_setup_cases(std::span<SetupCase const> cases) {
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = otp::parse_setup(c.text);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << int(got.error());
      expect_params(*got, *c.ok);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Otp, SetupKeys) {
  Expected const hello{};
  std::string const long_key(104, 'A');  // 65 bytes
  std::string const zeros_hex(128, '0');
  SetupCase const cases[] = {
      {std::string(HELLO_KEY), hello},
      {"jbswy3dpehpk3pxp", hello},                         // lower case
      {"JBSW Y3DP EHPK 3PXP", hello},                      // groups
      {"JBSW-Y3DP-EHPK-3PXP", hello},
      {"JBSWY3DP\u200bEHPK3PXP", hello},                   // a zero-width space inside
      {"  JBSWY3DPEHPK3PXP\n", hello},
      {"\u00a0JBSWY3DPEHPK3PXP\u3000", hello},
      {"JBSWY3DPEHPK3PXP======", hello},                   // padding at the end
      {std::string(103, 'A'), Expected{.secret_hex = zeros_hex}},  // 64 bytes fit
      {long_key, std::nullopt, CoreError::NoSpace},
      {"", std::nullopt, CoreError::BadInput},
      {" \t ", std::nullopt, CoreError::BadInput},
      {"J", std::nullopt, CoreError::BadInput},           // not one whole byte
      {"JBSW1Y3DP", std::nullopt, CoreError::BadInput},   // 1 is outside the alphabet
      {"JB=SW", std::nullopt, CoreError::BadInput},       // data after padding
      {"otpauth://", std::nullopt, CoreError::BadInput},  // the bare scheme is read as a key
      {"otpauth:/totp/x?secret=JBSWY3DPEHPK3PXP", std::nullopt, CoreError::BadInput},
  };
  run_setup_cases(cases);
}

TEST(Otp, Links) {
  std::string const hello_secret = "secret=" + std::string(HELLO_KEY);
  std::string const link = "otpauth://totp/";
  Expected const hello{};
  std::string const long_value(300, 'x');
  std::string const issuer64(64, 'i'), issuer63(63, 'i'), account128(128, 'a');
  SetupCase const cases[] = {
      {link + "ACME%20Co:john.doe@email.com?secret=HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ&issuer=ACME%20Co"
              "&algorithm=SHA1&digits=6&period=30",
       Expected{.secret_hex = "3dc6caa4824a6d288767b2331e20b43166cb85d9", .issuer = "ACME Co",
                .account = "john.doe@email.com"}},
      {"  " + link + "x?" + hello_secret + "  ", Expected{.account = "x"}},  // trimmed first
      {"OTPAUTH://TOTP/x?" + hello_secret, Expected{.account = "x"}},       // capitals
      {"otpauth://hotp/x?" + hello_secret + "&counter=42",
       Expected{.kind = OtpKind::Hotp, .counter = 42, .account = "x"}},
      {"otpauth://HOTP/?" + hello_secret, Expected{.kind = OtpKind::Hotp}},
      {link + "?" + hello_secret, hello},                                     // no label
      // The label.
      {link + "Issuer%3Aalice?" + hello_secret, Expected{.issuer = "Issuer", .account = "alice"}},
      {link + "Label:alice?issuer=Param&" + hello_secret, Expected{.issuer = "Param", .account = "alice"}},
      {link + "Label:alice?" + hello_secret + "&issuer=", Expected{.account = "alice"}},
      {link + "%20Acme%20:%20%20bob%20?" + hello_secret, Expected{.issuer = "Acme", .account = "bob"}},
      {link + "a:b:c?" + hello_secret, Expected{.issuer = "a", .account = "b:c"}},
      {link + "a+b?" + hello_secret, Expected{.account = "a+b"}},        // "+" is not a space
      {link + "x?issuer=" + std::string(70, 'i') + "&" + hello_secret,
       Expected{.issuer = issuer64, .account = "x"}},
      {link + "x?issuer=" + std::string(63, 'i') + "%C3%A9&" + hello_secret,  // é would straddle 64
       Expected{.issuer = issuer63, .account = "x"}},
      {link + std::string(130, 'a') + "?" + hello_secret,
       Expected{.account = account128}},
      // Parameters.
      {link + "x?SECRET=" + std::string(HELLO_KEY), Expected{.account = "x"}},  // keys in any case
      {link + "x?secret=AAAAAAAA&" + hello_secret, Expected{.account = "x"}},   // the second secret counts
      {link + "x?secret=jbsw%20y3dp-ehpk3pxp", Expected{.account = "x"}},
      {link + "x?" + hello_secret + "&algorithm=sha256", Expected{.algorithm = OtpAlgorithm::Sha256, .account = "x"}},
      {link + "x?" + hello_secret + "&algorithm=SHA512", Expected{.algorithm = OtpAlgorithm::Sha512, .account = "x"}},
      {link + "x?" + hello_secret + "&digits=+8", Expected{.digits = 8, .account = "x"}},
      {link + "x?" + hello_secret + "&digits=%2B8", Expected{.digits = 8, .account = "x"}},  // decoded first
      {link + "x?" + hello_secret + "&digits=7&digits=10", Expected{.digits = 10, .account = "x"}},
      {link + "x?" + hello_secret + "&period=+60", Expected{.period = 60, .account = "x"}},
      {link + "x?" + hello_secret + "&period=65535", Expected{.period = 65535, .account = "x"}},
      {link + "x?" + hello_secret + "&counter=18446744073709551615",
       Expected{.counter = std::numeric_limits<uint64_t>::max(), .account = "x"}},
      {link + "x?" + hello_secret + "&image=https%3A%2F%2Fexample.com&&novalue&=", Expected{.account = "x"}},
      // Refusals.
      {"otpauth://totp?" + hello_secret, std::nullopt, CoreError::BadInput},     // no "/" after the type
      {"otpauth://totpx?" + hello_secret, std::nullopt, CoreError::BadInput},
      {"otpauth://motp/x?" + hello_secret, std::nullopt, CoreError::BadInput},
      {"otpauth://totp/", std::nullopt, CoreError::BadInput},
      {link + "x", std::nullopt, CoreError::BadInput},                           // no "?"
      {link + "x?issuer=A", std::nullopt, CoreError::BadInput},                  // no secret
      {link + "x?%73ecret=" + std::string(HELLO_KEY), std::nullopt, CoreError::BadInput},  // keys are not decoded
      {link + "x?secret=", std::nullopt, CoreError::BadInput},
      {link + "x?secret=JBSW1", std::nullopt, CoreError::BadInput},
      {link + "x?secret=" + std::string(104, 'A'), std::nullopt, CoreError::NoSpace},
      {link + "x?" + hello_secret + "&secret=J", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&algorithm=SHA-256", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&algorithm=MD5", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&digits=-8", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&digits=", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&digits=+", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&digits=11", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&digits=5", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&digits=262", std::nullopt, CoreError::BadInput},  // 262 mod 256 is 6
      {link + "x?" + hello_secret + "&digits=8a", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&period=0", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&period=65536", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&counter=18446744073709551616", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&counter=1e3", std::nullopt, CoreError::BadInput},
      // A decoding error ends the link whatever the key.
      {link + "x?" + hello_secret + "&image=%zz", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&image=%2", std::nullopt, CoreError::BadInput},
      {link + "x?" + hello_secret + "&image=%FF", std::nullopt, CoreError::BadInput},  // not UTF-8
      {link + "x?" + hello_secret + "&image=" + long_value, std::nullopt, CoreError::NoSpace},
      {link + "a%zz?" + hello_secret, std::nullopt, CoreError::BadInput},
      {link + long_value + "?" + hello_secret, std::nullopt, CoreError::NoSpace},
  };
  run_setup_cases(cases);
}

TEST(Otp, ParseOtpauthChecksTheScheme) {
  EXPECT_EQ(otp::parse_otpauth("JBSWY3DPEHPK3PXPJBSWY3DP").error(), CoreError::BadInput);
  EXPECT_EQ(otp::parse_otpauth("https://totp/x?secret=JBSWY3DPEHPK3PXP").error(), CoreError::BadInput);
  auto direct = otp::parse_otpauth("otpauth://totp/x?secret=JBSWY3DPEHPK3PXP");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(to_hex(direct->secret_bytes()), HELLO_HEX);
}

TEST(Otp, PercentDecode) {
  std::string const a256(256, 'a'), a255_A = std::string(255, 'a') + "A";
  struct Case { std::string text; std::optional<std::string_view> decoded; std::optional<CoreError> error = std::nullopt; } const cases[] = {
      {"%41%62c", "Abc"},
      {"%c3%A9", "\u00e9"},
      {"a+b", "a+b"},
      {"%25", "%"},
      {"", ""},
      {a256, a256},
      {std::string(255, 'a') + "%41", a255_A},
      {std::string(257, 'a'), std::nullopt, CoreError::NoSpace},
      {std::string(256, 'a') + "%41", std::nullopt, CoreError::NoSpace},
      {"%", std::nullopt, CoreError::BadInput},
      {"%4", std::nullopt, CoreError::BadInput},
      {"%G0", std::nullopt, CoreError::BadInput},
      {"%0g", std::nullopt, CoreError::BadInput},
      {"%C3", std::nullopt, CoreError::BadInput},  // half a character
      {"%00", std::string_view("\0", 1)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<uint8_t, otp::MAX_DECODED> out{};
    auto got = otp::percent_decode(c.text, out);
    if (c.decoded) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.decoded);
      EXPECT_EQ(got->data(), reinterpret_cast<char const*>(out.data()));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      EXPECT_EQ(out, (std::array<uint8_t, otp::MAX_DECODED>{}));  // what was decoded is wiped
    }
  }
}

// ---- the record form ----

std::vector<uint8_t> field(uint16_t tag, std::vector<uint8_t> value) {
  std::vector<uint8_t> out = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(value.size()), uint8_t(value.size() >> 8),
                              uint8_t(value.size() >> 16), uint8_t(value.size() >> 24)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::vector<uint8_t> record(std::initializer_list<std::vector<uint8_t>> fields) {
  std::vector<uint8_t> out;
  for (auto const& f : fields) out.insert(out.end(), f.begin(), f.end());
  return out;
}

OtpParams longest_form() {
  OtpParams p;
  for (std::size_t i = 0; i < otp::MAX_SECRET; ++i) p.secret.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  p.secret_length = otp::MAX_SECRET;
  p.algorithm = OtpAlgorithm::Sha512;
  p.digits = 10;
  p.period = 65535;
  p.kind = OtpKind::Hotp;
  p.counter = std::numeric_limits<uint64_t>::max();
  p.issuer.set(std::string(62, 'i') + "\u00e9");
  p.account.set(std::string(125, 'a') + "\u20ac");
  return p;
}

TEST(Otp, RecordGoldenBytes) {
  OtpParams p = with_secret("AB");
  std::array<uint8_t, otp::MAX_ENCODED> buffer{};
  auto length = otp::encode_params(p, buffer);
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(to_hex(std::span(buffer.data(), *length)),
            "0100020000004142"
            "02000100000001"
            "03000100000006"
            "040002000000" "1e00"
            "05000100000001"
            "060008000000" "0000000000000000");
  p.issuer.set("I");
  p.account.set("a");
  length = otp::encode_params(p, buffer);
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(to_hex(std::span(buffer.data() + 51, *length - 51)), "07000100000049" "08000100000061");
}

TEST(Otp, RecordRoundTripOfTheLongestForm) {
  OtpParams p = longest_form();
  std::array<uint8_t, otp::MAX_ENCODED> buffer{};
  auto length = otp::encode_params(p, buffer);
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(*length, otp::MAX_ENCODED);
  auto back = otp::decode_params(std::span(buffer.data(), *length));
  ASSERT_TRUE(back.has_value()) << int(back.error());
  EXPECT_TRUE(otp::params_equal(*back, p));
  EXPECT_EQ(back->issuer.as_str(), p.issuer.as_str());
  EXPECT_EQ(back->account.as_str(), p.account.as_str());

  std::array<uint8_t, otp::MAX_ENCODED - 1> short_buffer{};
  EXPECT_EQ(otp::encode_params(p, short_buffer).error(), CoreError::NoSpace);
}

TEST(Otp, RecordReading) {
  auto const secret = field(1, {0x41, 0x42});
  struct Case { std::string_view why; std::vector<uint8_t> bytes; std::optional<CoreError> error; } const cases[] = {
      {"secret only", record({secret}), std::nullopt},
      {"unknown tag from 0x8000 is skipped", record({secret, field(0x8000, {1, 2, 3}), field(0xFFFF, {})}), std::nullopt},
      {"empty", {}, CoreError::Damaged},
      {"no secret", record({field(2, {1})}), CoreError::Damaged},
      {"skipped tag before the secret", record({field(0x8000, {}), secret}), CoreError::Damaged},
      {"empty secret", record({field(1, {})}), CoreError::Damaged},
      {"65-byte secret", record({field(1, std::vector<uint8_t>(65, 7))}), CoreError::Damaged},
      {"algorithm 0", record({secret, field(2, {0})}), CoreError::Damaged},
      {"algorithm 4", record({secret, field(2, {4})}), CoreError::Damaged},
      {"algorithm of two bytes", record({secret, field(2, {1, 0})}), CoreError::Damaged},
      {"digits 5", record({secret, field(3, {5})}), CoreError::Damaged},
      {"digits 11", record({secret, field(3, {11})}), CoreError::Damaged},
      {"period of one byte", record({secret, field(4, {30})}), CoreError::Damaged},
      {"kind 0", record({secret, field(5, {0})}), CoreError::Damaged},
      {"kind 3", record({secret, field(5, {3})}), CoreError::Damaged},
      {"counter of four bytes", record({secret, field(6, {0, 0, 0, 0})}), CoreError::Damaged},
      {"issuer not UTF-8", record({secret, field(7, {0xC3})}), CoreError::Damaged},
      {"issuer of 65 bytes", record({secret, field(7, std::vector<uint8_t>(65, 'i'))}), CoreError::NoSpace},
      {"account of 129 bytes", record({secret, field(8, std::vector<uint8_t>(129, 'a'))}), CoreError::NoSpace},
      {"account not UTF-8", record({secret, field(8, {0xFF})}), CoreError::Damaged},
      {"tag 9", record({secret, field(9, {})}), CoreError::Damaged},
      {"tag 0x7FFF", record({secret, field(0x7FFF, {})}), CoreError::Damaged},
      {"tags out of order", record({secret, field(3, {6}), field(2, {1})}), CoreError::Damaged},
      {"tag repeated", record({secret, field(1, {0x43})}), CoreError::Damaged},
      {"zero padding", record({secret, {0, 0, 0, 0, 0, 0}}), CoreError::Damaged},
      {"value past the end", std::vector<uint8_t>{1, 0, 3, 0, 0, 0, 0x41, 0x42}, CoreError::Damaged},
      {"over-long length", std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0x41}, CoreError::NoSpace},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = otp::decode_params(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(got.has_value());
      expect_params(*got, Expected{.secret_hex = "4142"});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Otp, RecordPeriodZeroReadsAsOneSecond) {
  auto bytes = record({field(1, {0x41, 0x42}), field(4, {0, 0})});
  auto p = otp::decode_params(bytes);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->period, 1);
  EXPECT_EQ(otp::ms_left(*p, 0), 1000u);
  EXPECT_EQ(otp::current_code(*p, 5000), otp::hotp(OtpAlgorithm::Sha1, p->secret_bytes(), 5, 6));
}

TEST(Otp, SecretViewNeverPassesTheBuffer) {
  // A parameter set built field by field elsewhere with a length no reader hands out.
  OtpParams p = longest_form();
  p.secret_length = 200;
  EXPECT_EQ(p.secret_bytes().size(), otp::MAX_SECRET);
  EXPECT_EQ(p.secret_bytes().data(), p.secret.data());
  EXPECT_EQ(otp::current_code(p, 0), otp::hotp(p.algorithm, std::span(p.secret.bytes), p.counter, p.digits));
}

// ---- equality and wiping ----

TEST(Otp, ParamsEqual) {
  OtpParams const base = longest_form();
  struct Case { std::string_view why; void (*change)(OtpParams&); } const cases[] = {
      {"account", [](OtpParams& p) { p.account.set("other"); }},
      {"issuer", [](OtpParams& p) { p.issuer.clear(); }},
      {"last secret byte", [](OtpParams& p) { p.secret.bytes[63] ^= 1; }},
      {"first secret byte", [](OtpParams& p) { p.secret.bytes[0] ^= 0x80; }},
      {"secret length", [](OtpParams& p) { p.secret.bytes[63] = 0; p.secret_length = 63; }},
      {"algorithm", [](OtpParams& p) { p.algorithm = OtpAlgorithm::Sha1; }},
      {"digits", [](OtpParams& p) { p.digits = 9; }},
      {"kind", [](OtpParams& p) { p.kind = OtpKind::Totp; }},
      {"period", [](OtpParams& p) { p.period = 30; }},
      {"counter", [](OtpParams& p) { p.counter = 0; }},
  };
  EXPECT_TRUE(otp::params_equal(std::optional<OtpParams>{}, std::optional<OtpParams>{}));
  EXPECT_FALSE(otp::params_equal(std::optional<OtpParams>{base}, std::optional<OtpParams>{}));
  EXPECT_FALSE(otp::params_equal(std::optional<OtpParams>{}, std::optional<OtpParams>{base}));
  EXPECT_TRUE(otp::params_equal(std::optional<OtpParams>{base}, std::optional<OtpParams>{longest_form()}));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    OtpParams changed = base;
    c.change(changed);
    EXPECT_FALSE(otp::params_equal(base, changed));
    EXPECT_FALSE(otp::params_equal(std::optional<OtpParams>{changed}, std::optional<OtpParams>{base}));
  }
}

TEST(Otp, WipeParams) {
  std::optional<OtpParams> p = longest_form();
  otp::wipe_params(p);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->secret_length, 0);
  for (uint8_t b : p->secret.bytes) EXPECT_EQ(b, 0);
  for (uint8_t b : p->issuer.bytes) EXPECT_EQ(b, 0);
  for (uint8_t b : p->account.bytes) EXPECT_EQ(b, 0);
  EXPECT_TRUE(p->issuer.empty());
  EXPECT_TRUE(p->account.empty());
  std::optional<OtpParams> absent;
  otp::wipe_params(absent);
  EXPECT_FALSE(absent.has_value());
}

}  // namespace
}  // namespace kelvane::support
