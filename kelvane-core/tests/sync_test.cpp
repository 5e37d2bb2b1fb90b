#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/bytes.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;
using support::id_of;
using support::key_of;
using support::from_hex;

namespace {

// Fixture records are built to fit; a write that fails is a broken fixture.
void ok(CoreStatus const& status) { EXPECT_TRUE(status); }



std::span<uint8_t const> bytes(std::string const& s) {
  return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

}  // namespace

TEST(Ed25519, Rfc8032Section71Tests1To3) {
  struct Case {
    char const* seed;
    char const* public_key;
    char const* message;
    char const* signature;
  } const cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.seed);
    auto seed = from_hex(c.seed);
    auto message = from_hex(c.message);
    auto pub = sync::ed25519_public_key(std::span<uint8_t const, 32>(seed.data(), 32));
    EXPECT_EQ(support::to_hex(pub), c.public_key);
    auto sig = sync::ed25519_sign(std::span<uint8_t const, 32>(seed.data(), 32), message);
    EXPECT_EQ(support::to_hex(sig), c.signature);
    EXPECT_TRUE(sync::ed25519_verify(pub, message, sig));
    auto bad = sig;
    bad[10] ^= 1;
    EXPECT_FALSE(sync::ed25519_verify(pub, message, bad));
  }
}

TEST(Ed25519, VerifyRefusesWrongSizes) {
  auto seed = key_of(1);
  auto pub = sync::ed25519_public_key(seed);
  auto message = bytes("head");
  auto sig = sync::ed25519_sign(seed, message);
  std::vector<uint8_t> short_sig(sig.begin(), sig.end() - 1);
  std::vector<uint8_t> long_sig(sig.begin(), sig.end());
  long_sig.push_back(0);
  EXPECT_FALSE(sync::ed25519_verify(pub, message, short_sig)) << "63 bytes";
  EXPECT_FALSE(sync::ed25519_verify(pub, message, long_sig)) << "65 bytes";
  std::array<uint8_t, 32> not_a_point{};
  not_a_point.fill(0xFF);
  EXPECT_FALSE(sync::ed25519_verify(not_a_point, message, sig));
}

TEST(RecordKeyBlock, BoundToVaultItemRevisionAndEpoch) {
  support::DeterministicRandom random;
  auto vault_key = key_of(0x10);
  auto record_key = key_of(0x20);
  auto block = sync::seal_record_key(random.source(), vault_key, id_of(1), id_of(2), 5, 1, 5, record_key);
  ASSERT_TRUE(block);
  auto opened = sync::open_record_key(vault_key, id_of(1), id_of(2), 5, 1, *block);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, 5);
  EXPECT_EQ(std::vector<uint8_t>(opened->key.data(), opened->key.data() + 32),
            std::vector<uint8_t>(record_key.begin(), record_key.end()));

  struct Case {
    char const* why;
    uint8_t vault, item;
    uint64_t revision;
    uint32_t epoch;
    uint8_t key;
  } const cases[] = {
      {"another vault", 9, 2, 5, 1, 0x10},      {"another item", 1, 9, 5, 1, 0x10},
      {"another revision", 1, 2, 6, 1, 0x10},   {"another epoch", 1, 2, 5, 2, 0x10},
      {"another vault key", 1, 2, 5, 1, 0x11},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = sync::open_record_key(key_of(c.key), id_of(c.vault), id_of(c.item), c.revision, c.epoch, *block);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::DoesNotOpen);
  }
  auto versioned = *block;
  versioned[0] = 2;
  EXPECT_EQ(sync::open_record_key(vault_key, id_of(1), id_of(2), 5, 1, versioned).error(), CoreError::DoesNotOpen);
  EXPECT_EQ(sync::open_record_key(vault_key, id_of(1), id_of(2), 5, 1, std::span(*block).first(86)).error(),
            CoreError::DoesNotOpen);
  support::FailingRandom failing{.fail_on = 1};
  EXPECT_EQ(sync::seal_record_key(failing.source(), vault_key, id_of(1), id_of(2), 5, 1, 5, record_key).error(),
            CoreError::NoRandomness);
}

TEST(RecordKeyBlock, PlaintextWithAnExtraFieldIsDamaged) {
  // Seal a 46-byte plaintext whose second field has a high tag instead of 2.
  support::DeterministicRandom random;
  auto vault_key = key_of(0x10);
  std::array<uint8_t, 46> plaintext{};
  tlv::TlvWriter w(plaintext);
  ok(tlv::tlv_put_u16(w, 1, 5));
  std::array<uint8_t, 32> zeros{};
  ok(tlv::tlv_put_bytes(w, 0x8000, zeros));
  uint8_t revision[8] = {5}, epoch[4] = {1};
  auto vault = id_of(1), item = id_of(2);
  std::span<uint8_t const> parts[] = {labels::RECORD_KEY, vault, item, revision, epoch};
  std::array<uint8_t, 87> block{1};
  ASSERT_TRUE(crypto::aead_seal(random.source(), vault_key, parts, plaintext, std::span(block).subspan(1)));
  EXPECT_EQ(sync::open_record_key(vault_key, vault, item, 5, 1, block).error(), CoreError::Damaged);
}

TEST(RecordEnvelope, LayoutAndReading) {
  std::array<uint8_t, 87> block;
  block.fill(0xB1);
  std::vector<uint8_t> body(10, 0xB0);
  std::vector<uint8_t> out(200);
  auto n = sync::write_record_envelope(3, block, body, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 119u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[6], 3);     // epoch
  EXPECT_EQ(out[16], 0xB1);  // block at 16
  EXPECT_EQ(out[109], 0xB0); // body at 109
  auto view = sync::read_record_envelope(std::span(out).first(*n));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->epoch, 3u);
  EXPECT_EQ(view->body.size(), 10u);
  EXPECT_EQ(view->record_key_block[86], 0xB1);

  auto empty_body = sync::write_record_envelope(3, block, {}, out);
  ASSERT_TRUE(empty_body);
  auto empty_view = sync::read_record_envelope(std::span(out).first(*empty_body));
  ASSERT_TRUE(empty_view) << "an empty body reads; opening it as an item record fails later";
  EXPECT_TRUE(empty_view->body.empty());

  std::vector<uint8_t> small(118);
  EXPECT_EQ(sync::write_record_envelope(3, block, body, small).error(), CoreError::NoSpace);
  // Without the body field the envelope is damaged.
  EXPECT_EQ(sync::read_record_envelope(std::span(out).first(103)).error(), CoreError::Damaged);
}

TEST(HeadChain, HashMessageAndEnvelopeBinding) {
  std::array<uint8_t, 32> zero{};
  std::vector<uint8_t> envelope(150, 7);
  auto first = sync::head_hash(id_of(1), 1, zero, id_of(2), 1, envelope);

  // The hash input by hand: label, vault, sequence, previous, item, revision, envelope digest.
  std::vector<uint8_t> input(labels::HEAD.begin(), labels::HEAD.end());
  auto append = [&](auto const& b) { input.insert(input.end(), b.begin(), b.end()); };
  auto le64 = [](uint64_t v) { std::array<uint8_t, 8> a{}; tlv::store_u64(a.data(), v); return a; };
  append(id_of(1)); append(le64(1)); append(zero); append(id_of(2)); append(le64(1));
  append(sync::sha256(envelope));
  ASSERT_EQ(input.size(), 127u);
  EXPECT_EQ(first, sync::sha256(input));

  auto changed = envelope;
  changed[100] ^= 1;
  EXPECT_NE(sync::head_hash(id_of(1), 1, zero, id_of(2), 1, changed), first);
  auto second = sync::head_hash(id_of(1), 2, first, id_of(2), 2, envelope);
  EXPECT_NE(second, first);

  auto message = sync::head_message(id_of(1), 2, second);
  EXPECT_EQ(message.size(), 90u);
  EXPECT_EQ(message[15], 0);
  EXPECT_EQ(message[16], 1);  // tag 1 of the vault id
  EXPECT_EQ(message[38], 2);  // tag 2 of the sequence
  EXPECT_EQ(message[44], 2);  // the sequence itself
  EXPECT_EQ(message[52], 3);  // tag 3 of the hash
  EXPECT_EQ(message[58], second[0]);
}

TEST(CertificateMessages, Layout) {
  std::array<uint8_t, 32> device_pub, enc_pub, sign_pub;
  device_pub.fill(0xD0);
  enc_pub.fill(0xE0);
  sign_pub.fill(0x50);
  auto device = sync::device_cert_message(id_of(1), id_of(2), device_pub, 7, 1'700'000'000);
  EXPECT_EQ(device[22], 0);
  EXPECT_EQ(device[23], 1);
  EXPECT_EQ(device[39], 2);
  EXPECT_EQ(device[55], 0xD0);
  EXPECT_EQ(tlv::load_u16(&device[87]), 7);
  EXPECT_EQ(tlv::load_u64(&device[89]), 1'700'000'000u);
  auto account = sync::account_cert_message(id_of(1), enc_pub, sign_pub, 42, 1);
  EXPECT_EQ(account[23], 0);
  EXPECT_EQ(account[40], 0xE0);
  EXPECT_EQ(account[72], 0x50);
  EXPECT_EQ(tlv::load_u64(&account[104]), 42u);
  EXPECT_EQ(tlv::load_u32(&account[112]), 1u);
}

TEST(RequestSignInput, TimesPathsAndSizes) {
  auto expect_input = [](std::string method, std::string path, int64_t time, std::string time_text) {
    SCOPED_TRACE(time_text);
    std::vector<uint8_t> out(200);
    std::string body = "{}";
    auto n = sync::request_sign_input(method, path, time, bytes(body), out);
    ASSERT_TRUE(n);
    std::string expected = std::string(labels::REQUEST.begin(), labels::REQUEST.end()) + '\0' + method + '\0' + path + '\0' +
               time_text + '\0';
    auto digest = sync::sha256(bytes(body));
    expected.append(digest.begin(), digest.end());
    EXPECT_EQ(*n, method.size() + path.size() + time_text.size() + 54);
    EXPECT_EQ(std::string(out.begin(), out.begin() + *n), expected);
  };
  expect_input("GET", "/v1/vaults", 0, "0");
  expect_input("PUT", "/v1/x", -5, "-5");
  expect_input("GET", "", 1'700'000'000, "1700000000");
  expect_input("GET", "/", INT64_MIN, "-9223372036854775808");

  std::vector<uint8_t> exact(3 + 1 + 1 + 54);
  EXPECT_TRUE(sync::request_sign_input("GET", "/", 0, {}, exact));
  std::vector<uint8_t> short_out(exact.size() - 1);
  EXPECT_EQ(sync::request_sign_input("GET", "/", 0, {}, short_out).error(), CoreError::NoSpace);
}

TEST(DeviceLabel, SizesAndBinding) {
  support::DeterministicRandom random;
  auto unlock = key_of(0x33);
  std::vector<uint8_t> out(200);
  auto n = sync::seal_device_label(random.source(), unlock, id_of(1), id_of(2), std::string(64, 'd'), out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 104u);
  EXPECT_EQ(sync::seal_device_label(random.source(), unlock, id_of(1), id_of(2), std::string(65, 'd'), out).error(),
            CoreError::NoSpace);

  auto m = sync::seal_device_label(random.source(), unlock, id_of(1), id_of(2), "Laptop", out);
  ASSERT_TRUE(m);
  auto key = crypto::hkdf32(id_of(1), unlock, std::span<uint8_t const>(labels::DEVICE_LABEL));
  auto account = id_of(1), device = id_of(2), other = id_of(3);
  std::span<uint8_t const> ad[] = {labels::DEVICE_LABEL, account, device};
  std::array<uint8_t, 64> plain{};
  auto opened = crypto::aead_open(key.span(), ad, std::span(out).first(*m), plain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + *opened), "Laptop");
  std::span<uint8_t const> other_ad[] = {labels::DEVICE_LABEL, account, other};
  EXPECT_FALSE(crypto::aead_open(key.span(), other_ad, std::span(out).first(*m), plain));
}

TEST(RecordEnvelope, ReaderRefusesWhatTheWriterNeverMakes) {
  struct Field {
    uint16_t tag;
    std::size_t length;
  };
  struct Case {
    char const* why;
    std::vector<Field> fields;
    std::optional<CoreError> error;  // none: reads
  } const cases[] = {
      {"all three", {{1, 4}, {2, 87}, {3, 5}}, std::nullopt},
      {"a later field is skipped", {{1, 4}, {2, 87}, {3, 5}, {0x8000, 2}}, std::nullopt},
      {"epoch of 8 bytes", {{1, 8}, {2, 87}, {3, 5}}, CoreError::Damaged},
      {"block of 86 bytes", {{1, 4}, {2, 86}, {3, 5}}, CoreError::Damaged},
      {"no epoch", {{2, 87}, {3, 5}}, CoreError::Damaged},
      {"no block", {{1, 4}, {3, 5}}, CoreError::Damaged},
      {"unknown field 4", {{1, 4}, {2, 87}, {3, 5}, {4, 1}}, CoreError::Damaged},
      {"fields out of order", {{2, 87}, {1, 4}, {3, 5}}, CoreError::Damaged},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> envelope(400), filler(100, 0x2B);
    std::size_t at = 0;
    for (auto const& f : c.fields) {  // by hand, so that even an out-of-order field can be written
      tlv::store_u16(envelope.data() + at, f.tag);
      tlv::store_u32(envelope.data() + at + 2, static_cast<uint32_t>(f.length));
      std::copy_n(filler.begin(), f.length, envelope.begin() + at + 6);
      at += 6 + f.length;
    }
    auto view = sync::read_record_envelope(std::span(envelope).first(at));
    ASSERT_EQ(view.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(view.error(), *c.error);
    } else {
      EXPECT_EQ(view->body.size(), 5u);
    }
  }
  // A length over 16 MiB is the reader's own error and passes through as it is.
  std::vector<uint8_t> huge = {3, 0, 0, 0, 0, 2};
  EXPECT_EQ(sync::read_record_envelope(huge).error(), CoreError::NoSpace);
}

TEST(Ed25519, RefusesASmallOrderKey) {
  // The neutral point as the key and as R with S = 0 satisfies [S]B = R + [k]A for every
  // message; a device key of small order is never made, so such a key is refused outright.
  std::array<uint8_t, 32> neutral{1};
  std::array<uint8_t, 64> signature{1};
  EXPECT_FALSE(sync::ed25519_verify(neutral, bytes("any head"), signature));
}
