#include "kelvane/client/call.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "kelvane/agent/sign.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

sign::SigningKey test_key(uint8_t fill = 9) {
  std::array<uint8_t, 32> seed;
  seed.fill(fill);
  return *sign::signing_key_from_seed(seed);
}

proto::Context fixed_context() {
  return proto::Context{"why", "model", "app", "/work", "00112233445566778899aabbccddeeff", 1700000000};
}

// OpenSSL's own Ed25519, apart from the project's verifier: the signature covers the 21-byte
// label, a zero byte and the body exactly.
bool openssl_verifies(std::string_view public_hex, std::string_view message, std::string_view sig_hex) {
  auto public_key = from_hex(public_hex);
  auto signature = from_hex(sig_hex);
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(context, signature.data(), signature.size(),
                             reinterpret_cast<unsigned char const*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

TEST(SignEnvelope, BodyIsTheCallAndTwoVerifiersAcceptTheSignature) {
  proto::Call call{proto::Call::Code{"item-1", fixed_context()}};
  sign::Envelope envelope = client::sign_envelope(test_key(), call);
  std::string body;
  proto::write_call(call, body);
  EXPECT_EQ(envelope.body, body);
  EXPECT_EQ(envelope.client, sign::public_key_hex(test_key()));
  EXPECT_EQ(envelope.sig.size(), 128u);

  auto verified = sign::verify_call(envelope);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, call);

  std::string message("Kelvane agent call v1");
  message.push_back('\0');
  EXPECT_TRUE(openssl_verifies(envelope.client, message + envelope.body, envelope.sig));
  EXPECT_FALSE(openssl_verifies(envelope.client, message + envelope.body + " ", envelope.sig));
  EXPECT_FALSE(openssl_verifies(envelope.client, envelope.body, envelope.sig));  // the label is part of it
}

TEST(WriteEnvelope, MembersInOrderWithTheBodyAsAString) {
  std::string out = "x";
  client::write_envelope({"ab", "{\"op\":\"grants\"}", "cd"}, out);
  EXPECT_EQ(out, R"(x{"client":"ab","body":"{\"op\":\"grants\"}","sig":"cd"})");
}

TEST(Context, EveryCallGetsItsOwnNonceAndNoneWithoutRandomness) {
  DeterministicRandom random;
  auto first = client::make_context("why", "app", "/f", random.source());
  auto second = client::make_context("why", "app", "/f", random.source());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->nonce.size(), 32u);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_EQ(first->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_GT(first->time, 1600000000);

  // Two signatures of the same call in the same second still differ.
  proto::Call a{proto::Call::Grants{*first}}, b{proto::Call::Grants{*second}};
  EXPECT_NE(client::sign_envelope(test_key(), a).body, client::sign_envelope(test_key(), b).body);

  FailingRandom failing;
  auto none = client::make_context("why", "app", "/f", failing.source());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), sign::DrawFault::NoRandomness);
  EXPECT_EQ(sign::draw_fault_text(none.error()), "no randomness from the OS");
}

TEST(Context, ModelComesFromTheEnvironmentWhenItIsText) {
  struct Case { std::optional<std::string> value; std::string model; } const cases[] = {
      {std::nullopt, ""},
      {"claude-x", "claude-x"},
      {"", ""},
      {std::string("bad\xFF"), ""},  // not UTF-8
  };
  for (auto const& c : cases) {
    ScopedEnv env("KELVANE_AGENT_MODEL", c.value);
    EXPECT_EQ(client::agent_model(), c.model);
  }
}

TEST(ReadReply, RequiredMembersOptionalDataAndNothingAfter) {
  struct Case {
    std::string_view bytes;
    bool ok;
    std::string_view error_start;  // when refused
  } const cases[] = {
      {R"({"ok":true,"text":"Done.","data":[1,2]})", true, ""},
      {R"({"text":"Done.","ok":false})", true, ""},           // data missing: null
      {R"({"ok":true,"text":"t","data":null,"x":1} )", true, ""},  // other members and white space
      {"{\"ok\":true,\"text\":\"t\"}\r\n\t", true, ""},
      {R"({"text":"t"})", false, "missing field `ok`"},
      {R"({"ok":true})", false, "missing field `text`"},
      {R"({"ok":"yes","text":"t"})", false, "invalid type: string"},
      {R"({"ok":true,"text":7})", false, "invalid type: integer"},
      {R"([true,"t"])", false, "invalid type: sequence"},
      {R"({"ok":true,"text":"t"} x)", false, "trailing characters"},
      {"", false, "EOF while parsing"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto reply = client::read_reply(c.bytes);
    ASSERT_EQ(reply.has_value(), c.ok) << (reply ? "" : reply.error());
    if (!c.ok) {
      EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
    }
  }
  auto with_data = client::read_reply(R"({"ok":false,"text":"No.","data":{"a":1}})");
  ASSERT_TRUE(with_data);
  EXPECT_FALSE(with_data->ok);
  EXPECT_EQ(with_data->text, "No.");
  EXPECT_EQ(with_data->data.kind(), json::Kind::Object);
  EXPECT_EQ(client::read_reply(R"({"ok":true,"text":"t"})")->data.kind(), json::Kind::Null);
}

TEST(WipeString, ZeroesTheWholeCapacity) {
  std::string secret(100, 's');
  secret.resize(10);
  char const* bytes = secret.data();
  client::wipe_string(secret);
  EXPECT_TRUE(secret.empty());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], '\0');
}

}  // namespace
}  // namespace kelvane::support
