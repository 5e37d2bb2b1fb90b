// Golden bytes of everything the key hierarchy writes, made with a deterministic random
// source. A change to a label, a field order, the associated data or the sealed-box
// construction changes these bytes; each test also opens the stored bytes, because vaults
// written by earlier builds must keep opening.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/secret_key.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

constexpr char const* KEYSET_RECORD =
    "01"                                                // version
    "01000000"                                          // epoch 1
    "44cfc73c3fe236e7347a6a0449c837a45ebc7dbe327a090b"  // nonce
    "8cc1ea456e5c25534fc72915be6b94992d863f3564bbf25719928a0eae67f4dc5e35094578ba9ad2d0de0fa87c12"
    "193ddc3f6bf197a800a836e0a341920d92ef0fac911a7beb0ee7ef03a5a4cf0fa01591d995f15fe331270d75"
    "596329dfc9dc7054727b0332c791ffd6";  // tag

constexpr char const* VAULT_KEY_BOX =
    "1d285c8d13879cb9eadfb7d05d0b4ce68640c5345c58341485d359d61f63d400"  // ephemeral public key
    "571be41f498b82c20f6ed2146b233f60e48a6502890539ef"                  // nonce
    "f99dea6f3bc0c847a3a34ea690bca464768addacf6c762cb8b0113e18f108ff9"  // sealed vault key
    "e4155022509b55805e42a6c0dfaa4c29";                                 // tag

constexpr char const* ITEM_KEY_BOX =
    "a39e3fdc48488539f80d2109aad8ede399a262fe0b8a669a"                  // nonce
    "4ff0e79b8cb0a96cf291a9c937571c4f3f19c8d2434551bac2065687ecee6dbb"  // sealed item key
    "b211592548abec6ca54e0598c5aa3107";                                 // tag

std::array<uint8_t, 16> id16(uint8_t first) {
  std::array<uint8_t, 16> id;
  for (uint8_t i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

crypto::Key key_of(uint8_t first) {
  crypto::Key key;
  for (uint8_t i = 0; i < 32; ++i) key.bytes[i] = static_cast<uint8_t>(first + 3 * i);
  return key;
}

std::string hex_of(crypto::Key const& key) { return to_hex(key.span()); }

TEST(CryptoGolden, AccountAndLocalStorageKeys) {
  auto const account = id16(0xA0);
  auto keys = crypto::derive_account_keys(key_of(0x10).span(), id16(0x00), account);
  EXPECT_EQ(hex_of(keys.account_unlock), "b4fc5c1fdb895504ff12b241f7306b5d8620a0d9f540654fd169740f919d9d48");
  EXPECT_EQ(hex_of(keys.server_auth), "f44bfeb70d02702791aae5db84b027f0aadb0707ac464133936e85ffa61de429");
  EXPECT_EQ(hex_of(crypto::derive_local_storage_key(keys.account_unlock.span(), account)),
            "6d4def2d7202c9d63726cf0217779d34ad4ab135ffac0aedfb066c8ad02ce17c");
}

TEST(CryptoGolden, KeysetRecord) {
  DeterministicRandom random(0x61);
  crypto::Keyset keyset;
  auto secret = key_of(0x40);
  keyset.x25519 = crypto::x25519_keypair_from_secret(secret.span());
  keyset.signing_seed = key_of(0x80);
  keyset.created = 1717171717;
  keyset.epoch = 1;
  std::array<uint8_t, 135> record{};
  ASSERT_TRUE(crypto::seal_keyset(random.source(), key_of(0x20).span(), id16(0xA0), keyset, record));
  EXPECT_EQ(to_hex(record), KEYSET_RECORD);

  auto opened = crypto::open_keyset(key_of(0x20).span(), id16(0xA0), from_hex(KEYSET_RECORD));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex_of(opened->x25519.secret), hex_of(key_of(0x40)));
  EXPECT_EQ(opened->x25519.public_key, keyset.x25519.public_key);
  EXPECT_EQ(hex_of(opened->signing_seed), hex_of(key_of(0x80)));
  EXPECT_EQ(opened->created, 1717171717u);
  EXPECT_EQ(opened->epoch, 1u);
}

TEST(CryptoGolden, VaultKeyBox) {
  DeterministicRandom random(0x62);
  auto secret = key_of(0x40);
  auto const pair = crypto::x25519_keypair_from_secret(secret.span());
  std::array<uint8_t, 104> box{};
  ASSERT_TRUE(crypto::seal_vault_key(random.source(), pair.public_key, key_of(0xC0).span(), id16(0xB0),
                                   id16(0xA0), 1, box));
  EXPECT_EQ(to_hex(box), VAULT_KEY_BOX);

  auto opened = crypto::open_vault_key(pair, from_hex(VAULT_KEY_BOX), id16(0xB0), id16(0xA0), 1);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex_of(*opened), hex_of(key_of(0xC0)));
}

TEST(CryptoGolden, ItemKeyBox) {
  DeterministicRandom random(0x63);
  auto box = crypto::seal_item_key(random.source(), key_of(0xC0).span(), key_of(0xE0).span(), id16(0xB0),
                                   id16(0xD0), 1);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(to_hex(*box), ITEM_KEY_BOX);

  auto opened = crypto::open_item_key(key_of(0xC0).span(), from_hex(ITEM_KEY_BOX), id16(0xB0), id16(0xD0), 1);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex_of(*opened), hex_of(key_of(0xE0)));
}

TEST(CryptoGolden, SecretKeyText) {
  struct Case {
    std::array<uint8_t, 16> key;
    char const* text;
  } const cases[] = {
      {id16(0x00), "C1-000G4-0R40M-30E20-9185G-R38E1W-44"},
      {id16(0xF0), "C1-Y3RZ5-WZMYQ-VFFY7-SZBXZ-SZFYZW-N6"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crypto::format_secret_key(c.key).as_str(), c.text);
    auto parsed = crypto::parse_secret_key_strict(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(to_hex(parsed->span()), to_hex(c.key));
  }
}

}  // namespace
}  // namespace kelvane::support
