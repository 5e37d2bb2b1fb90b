#include "kelvane/agent/sign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "kelvane/core/labels.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

using sign::Envelope;
using namespace std::string_view_literals;

// The smallest complete call.
constexpr std::string_view GRANTS = R"({"op":"grants","ctx":{"nonce":"0123456789abcdef","time":1700000000}})";

std::array<uint8_t, 32> bytes32(std::string_view hex) {
  std::array<uint8_t, 32> out{};
  auto bytes = from_hex(hex);
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

std::array<uint8_t, 64> bytes64(std::string_view hex) {
  std::array<uint8_t, 64> out{};
  auto bytes = from_hex(hex);
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

sign::SigningKey client_key(uint8_t seed_byte = 7) {
  std::array<uint8_t, 32> seed{};
  seed.fill(seed_byte);
  return *sign::signing_key_from_seed(seed);
}

Envelope signed_envelope(sign::SigningKey const& key, std::string_view body) {
  return Envelope{sign::public_key_hex(key), std::string(body), sign::sign_call(key, body)};
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string answer(Envelope const& envelope) {
  auto call = sign::verify_call(envelope);
  return call ? std::string("(accepted ") + std::string(proto::wire_name(*call)) + ")" : call.error();
}

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
struct Vector {
  std::string_view seed, public_key, message, signature;
};
Vector const RFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

// The group order L, little-endian.
constexpr std::string_view ORDER = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

TEST(Ed25519, Rfc8032VectorsVerifyAndAnyChangeFails) {
  for (auto const& v : RFC8032) {
    SCOPED_TRACE(v.public_key);
    auto key = bytes32(v.public_key);
    auto message = from_hex(v.message);
    auto signature = bytes64(v.signature);
    EXPECT_TRUE(sign::is_curve_point(key));
    EXPECT_TRUE(sign::verify_signature(key, message, signature));

    auto seed = from_hex(v.seed);
    auto pair = sign::signing_key_from_seed(seed);
    ASSERT_TRUE(pair);
    EXPECT_EQ(to_hex(pair->public_key), v.public_key);

    for (std::size_t i = 0; i < signature.size(); ++i) {
      auto flipped = signature;
      flipped[i] ^= 0x01;
      EXPECT_FALSE(sign::verify_signature(key, message, flipped)) << "signature byte " << i;
    }
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(sign::verify_signature(key, longer, signature));
  }
}

TEST(Ed25519, ScalarAtOrAboveTheGroupOrderIsRefused) {
  // S + L satisfies the same equation modulo L; only the canonical S may pass.
  auto const& v = RFC8032[0];
  auto signature = bytes64(v.signature);
  auto order = bytes32(ORDER);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(sign::verify_signature(bytes32(v.public_key), {}, signature));
}

TEST(Ed25519, SmallOrderKeyAndRAreAccepted) {
  // The neutral point as key and as R with S = 0: [0]B - [k]A is the neutral point for every
  // message. Cofactorless verification accepts it; libsodium's check refuses it.
  auto const neutral = bytes32("01");
  std::array<uint8_t, 64> signature{};
  signature[0] = 1;
  std::string_view const message = "any message";
  std::span<uint8_t const> bytes(reinterpret_cast<uint8_t const*>(message.data()), message.size());
  EXPECT_TRUE(sign::is_curve_point(neutral));
  EXPECT_TRUE(sign::verify_signature(neutral, bytes, signature));
  EXPECT_FALSE(sync::ed25519_verify(neutral, bytes, signature));

  Envelope envelope{to_hex(neutral), std::string(GRANTS), to_hex(signature)};
  EXPECT_EQ(answer(envelope), "(accepted grants)");
}

TEST(Ed25519, CurvePointsAreTheEncodingsThatDecode) {
  struct Case {
    std::string_view why;
    std::string_view key;
    bool point;
  } const cases[] = {
      {"the neutral point", "01", true},
      {"the neutral point with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080",
       true},
      {"y = 0, a point of order 4", "00", true},
      {"y = 2 has no x", "02", false},
      {"y = 7 has no x", "07", false},
      {"y = p + 1 reads as the neutral point", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       true},
      {"the base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sign::is_curve_point(bytes32(c.key)), c.point);
  }
}

TEST(VerifyCall, ChecksKeySignatureAndBodyInOrder) {
  auto const key = client_key();
  auto const good = signed_envelope(key, GRANTS);
  std::string const non_point = "02" + std::string(62, '0');
  std::string body_changed(GRANTS);
  body_changed[body_changed.find("1700000000")] = '2';

  struct Case {
    std::string_view why;
    Envelope envelope;
    std::string_view answer;
  } const cases[] = {
      {"a good envelope", good, "(accepted grants)"},
      {"upper-case hexadecimal reads like lower case", {upper(good.client), good.body, upper(good.sig)},
       "(accepted grants)"},
      {"63 key digits", {good.client.substr(1), good.body, good.sig}, "bad client key"},
      {"65 key digits", {good.client + "0", good.body, good.sig}, "bad client key"},
      {"a key digit that is not hexadecimal", {"g" + good.client.substr(1), good.body, good.sig}, "bad client key"},
      {"an empty key", {"", good.body, good.sig}, "bad client key"},
      {"64 digits that are not a curve point", {non_point, good.body, good.sig}, "bad client key"},
      {"126 signature digits", {good.client, good.body, good.sig.substr(2)}, "bad signature"},
      {"a signature digit that is not hexadecimal", {good.client, good.body, good.sig.substr(1) + "x"},
       "bad signature"},
      {"both malformed: the key is named", {good.client.substr(1), good.body, good.sig.substr(2)}, "bad client key"},
      {"the body changed after signing", {good.client, body_changed, good.sig}, "the signature does not match"},
      {"another client's key", {sign::public_key_hex(client_key(8)), good.body, good.sig},
       "the signature does not match"},
      {"signed without the label", {good.client, good.body, to_hex(sync::ed25519_sign(key.seed.span(), {
                                                                reinterpret_cast<uint8_t const*>(GRANTS.data()),
                                                                GRANTS.size()}))},
       "the signature does not match"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(answer(c.envelope), c.answer);
  }
}

TEST(VerifyCall, SignedBodyThatIsNotACallNamesTheReadersReason) {
  auto const key = client_key();
  struct Case {
    std::string_view body;
    std::string_view answer;
  } const cases[] = {
      {"{}", "unreadable call: missing field `op` at line 1 column 2"},
      {"", "unreadable call: EOF while parsing a value at line 1 column 0"},
      {R"({"op":"grants","ctx":{"time":1}})", "unreadable call: missing field `nonce`"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(answer(signed_envelope(key, c.body)), c.answer);
  }
}

TEST(VerifyCall, ReturnsTheCallOfTheBody) {
  auto call = sign::verify_call(signed_envelope(client_key(), GRANTS));
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, *proto::parse_call(GRANTS));
}

TEST(SignedMessages, LabelsAreFixed) {
  // Changing either makes every signature made before unreadable.
  EXPECT_EQ(std::string(sign::CALL_SIGNING_LABEL.begin(), sign::CALL_SIGNING_LABEL.end()),
            std::string("Kelvane agent call v1", 22));
  EXPECT_EQ(std::string(sign::VERIFY_LABEL.begin(), sign::VERIFY_LABEL.end()),
            std::string("Kelvane verify v1", 18));

  // No label begins another, here or among the vault's.
  std::vector<std::span<uint8_t const>> all(std::begin(labels::ALL), std::end(labels::ALL));
  std::span<uint8_t const> const ours[] = {sign::CALL_SIGNING_LABEL, sign::VERIFY_LABEL};
  for (auto label : ours) {
    std::span<uint8_t const> text = label.first(label.size() - 1);
    for (auto other : all) {
      std::size_t n = std::min(text.size(), other.size());
      EXPECT_FALSE(std::equal(text.begin(), text.begin() + n, other.begin()))
          << std::string(text.begin(), text.end()) << " / " << std::string(other.begin(), other.end());
    }
  }
}

TEST(SignedMessages, CallMessageIsLabelThenBody) {
  auto message = sign::call_message("{}");
  EXPECT_EQ(std::string(message.begin(), message.end()), std::string("Kelvane agent call v1\0{}", 24));
}

TEST(SignedMessages, VerifyStatementBytes) {
  struct Case {
    std::string_view client, nonce, method;
    int64_t time;
    std::string_view tail;  // after the label
  } const cases[] = {
      {"ab12", "n0nce", "hello", 1700000000, "ab12\0n0nce\0hello\0001700000000"sv},
      {"ab12", "", "password", 5, "ab12\0\0password\0005"sv},  // the empty nonce keeps its zero
      {"k", "n", "hello", -42, "k\0n\0hello\0-42"sv},
      {"k", "n", "hello", 0, "k\0n\0hello\0000"sv},
      {"k", "n", "m", INT64_MIN, "k\0n\0m\0-9223372036854775808"sv},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.time);
    auto statement = sign::verify_statement(c.client, c.nonce, c.method, c.time);
    std::string expected(sign::VERIFY_LABEL.begin(), sign::VERIFY_LABEL.end());
    expected += c.tail;
    EXPECT_EQ(std::string(statement.begin(), statement.end()), expected);
  }
}

TEST(SignedMessages, StatementSignatureVerifiesWithTheIdentityKey) {
  auto const identity = client_key(3);
  std::string signature = sign::sign_statement(identity, "ab12", "nonce", "hello", 1700000000);
  ASSERT_EQ(signature.size(), 128u);
  EXPECT_EQ(signature, sign::sign_statement(identity, "ab12", "nonce", "hello", 1700000000));  // deterministic
  std::array<uint8_t, 64> raw{};
  ASSERT_TRUE(sign::hex_decode(signature, raw));
  EXPECT_TRUE(sign::verify_signature(identity.public_key, sign::verify_statement("ab12", "nonce", "hello", 1700000000),
                                     raw));
  EXPECT_FALSE(sign::verify_signature(identity.public_key,
                                      sign::verify_statement("ab12", "nonce", "password", 1700000000), raw));
}

TEST(SigningKeys, FromSeedAndFromTheRandomSource) {
  EXPECT_FALSE(sign::signing_key_from_seed(std::vector<uint8_t>(31)));
  EXPECT_FALSE(sign::signing_key_from_seed(std::vector<uint8_t>(33)));
  EXPECT_FALSE(sign::signing_key_from_seed({}));

  FailingRandom failing;
  auto none = sign::new_signing_key(failing.source());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), sign::DrawFault::NoRandomness);
  EXPECT_EQ(sign::draw_fault_text(none.error()), "no randomness from the OS");

  DeterministicRandom random;
  auto made = sign::new_signing_key(random.source());
  ASSERT_TRUE(made);
  DeterministicRandom same;
  std::array<uint8_t, 32> seed{};
  same.source().fill(same.source().context, seed);
  auto expected = sign::signing_key_from_seed(seed);
  EXPECT_EQ(made->public_key, expected->public_key);
  EXPECT_TRUE(std::equal(made->seed.bytes, made->seed.bytes + 32, seed.begin()));
  EXPECT_EQ(sign::public_key_hex(*made), to_hex(expected->public_key));
}

TEST(Hex, LowerCaseOut) {
  EXPECT_EQ(sign::hex_lower({}), "");
  std::array<uint8_t, 2> const bytes = {0x00, 0xff};
  EXPECT_EQ(sign::hex_lower(bytes), "00ff");
  std::array<uint8_t, 3> const mixed = {0x0a, 0xb5, 0x9c};
  EXPECT_EQ(sign::hex_lower(mixed), "0ab59c");
}

TEST(Hex, DecodeWantsExactlyTwoDigitsPerByte) {
  struct Case {
    std::string_view text;
    std::size_t size;
    bool ok;
  } const cases[] = {
      {"00ff", 2, true},
      {"00FF", 2, true},
      {"aBcD", 2, true},
      {"", 0, true},      // nothing from nothing
      {"", 1, false},     // the empty text fails a length
      {"0ff", 2, false},  // odd length
      {"00ff00", 2, false},
      {"0g", 1, false},
      {" 0", 1, false},
      {"0x", 1, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out(c.size, 0x55);
    EXPECT_EQ(sign::hex_decode(c.text, out), c.ok);
    if (c.ok)
      EXPECT_EQ(to_hex(out), to_hex(from_hex(c.text)));
    else
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(ShortId, FirstTwelveBytes) {
  std::string const key(64, 'a');
  EXPECT_EQ(sign::short_id(key), std::string(12, 'a'));
  EXPECT_EQ(sign::short_id("abcde"), "abcde");
  EXPECT_EQ(sign::short_id(""), "");
  // Never half a character: "é" would straddle bytes 12 and 13.
  EXPECT_EQ(sign::short_id("abcdefghijk\xC3\xA9xyz"), "abcdefghijk");
}

}  // namespace
}  // namespace kelvane::support
