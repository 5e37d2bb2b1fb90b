// The sealed box and the records of the key hierarchy: keyset, vault-key box, item-key box.
#include "kelvane/core/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "crypto_fixtures.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/support/core_status.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

// --- Sealed box -----------------------------------------------------------------------------

struct BoxFixture {
  DeterministicRandom random{21};
  crypto::X25519KeyPair recipient = *crypto::new_x25519_keypair(random.source());
  std::array<uint8_t, 5> purpose{'t', 'e', 's', 't', 's'};
  Id vault = id16(0x0A);
};

TEST(Box, OpensAndIsBuiltFromX25519HkdfAndTheSeal) {
  BoxFixture f;
  std::span<uint8_t const> const ad[] = {f.vault};
  uint8_t const message[] = {'b', 'o', 'x'};
  std::array<uint8_t, 75> box{};
  auto n = crypto::box_seal(f.random.source(), f.recipient.public_key, message, f.purpose, ad, box);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 75u);

  std::array<uint8_t, 3> out{};
  auto m = crypto::box_open(f.recipient, box, f.purpose, ad, out);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, 3u);
  EXPECT_EQ(0, std::memcmp(out.data(), message, 3));

  // Rebuilt by hand: shared secret with the box's ephemeral key, HKDF salted with both public
  // keys and labelled with the box prefix and the purpose, then an ordinary seal.
  std::array<uint8_t, 32> ephemeral{};
  std::copy_n(box.begin(), 32, ephemeral.begin());
  std::array<uint8_t, 32> shared{};
  ASSERT_TRUE(crypto::x25519(f.recipient.secret.span(), ephemeral, shared));
  Bytes salt(ephemeral.begin(), ephemeral.end());
  salt.insert(salt.end(), f.recipient.public_key.begin(), f.recipient.public_key.end());
  std::span<uint8_t const> const info[] = {labels::SEALED_BOX_PREFIX, f.purpose};
  auto key = crypto::hkdf32(salt, shared, info);
  std::array<uint8_t, 3> by_hand{};
  ASSERT_TRUE(crypto::aead_open(key.span(), ad, std::span(box).subspan(32), by_hand).has_value());
  EXPECT_EQ(by_hand, out);
}

TEST(Box, SealFailures) {
  uint8_t const message[4] = {};
  BoxFixture f;
  struct Case {
    char const* why;
    std::array<uint8_t, 32> recipient;
    std::size_t out_size;
    int fail_on;
    CoreError kind;
  } const cases[] = {
      {"output one byte short", f.recipient.public_key, 75, 0, CoreError::NoSpace},
      {"no ephemeral key", f.recipient.public_key, 76, 1, CoreError::NoRandomness},
      {"no nonce", f.recipient.public_key, 76, 2, CoreError::NoRandomness},
      {"recipient key zero", low_order_points()[0], 76, 0, CoreError::BadInput},
      {"recipient key of order 8", low_order_points()[2], 76, 0, CoreError::BadInput},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    FailingRandom random{c.fail_on};
    Bytes out(c.out_size);
    auto s = crypto::box_seal(random.source(), c.recipient, message, f.purpose, {}, out);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.kind);
  }
}

TEST(Box, OpenFailuresLeaveTheOutputZeroed) {
  BoxFixture f;
  uint8_t const message[4] = {1, 2, 3, 4};
  std::array<uint8_t, 76> box{};
  ASSERT_TRUE(crypto::box_seal(f.random.source(), f.recipient.public_key, message, f.purpose, {}, box).has_value());
  auto other = *crypto::new_x25519_keypair(f.random.source());
  auto low_order = box;
  std::copy_n(low_order_points()[2].begin(), 32, low_order.begin());
  std::array<uint8_t, 5> const other_purpose{'t', 'e', 's', 't', 'S'};

  struct Case {
    char const* why;
    crypto::X25519KeyPair const* pair;
    Bytes box;
    std::span<uint8_t const> purpose;
    CoreError kind;
  } const cases[] = {
      {"another recipient", &other, Bytes(box.begin(), box.end()), f.purpose, CoreError::DoesNotOpen},
      {"another purpose", &f.recipient, Bytes(box.begin(), box.end()), other_purpose, CoreError::DoesNotOpen},
      {"71 bytes", &f.recipient, Bytes(box.begin(), box.begin() + 71), f.purpose, CoreError::DoesNotOpen},
      {"ephemeral key of low order", &f.recipient, Bytes(low_order.begin(), low_order.end()), f.purpose,
       CoreError::DoesNotOpen},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::array<uint8_t, 4> out;
    out.fill(0xAA);
    auto o = crypto::box_open(*c.pair, c.box, c.purpose, {}, out);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), c.kind);
    EXPECT_TRUE(all_zero(out));
  }
}

// --- Keyset record --------------------------------------------------------------------------

struct KeysetFixture {
  DeterministicRandom random{31};
  crypto::Key unlock;
  Id account = id16(0xAC);
  crypto::Keyset keyset;
  KeysetFixture() {
    std::memset(unlock.data(), 0x5A, 32);
    keyset.x25519 = *crypto::new_x25519_keypair(random.source());
    std::memset(keyset.signing_seed.data(), 0x3C, 32);
    keyset.created = 1700000000;
    keyset.epoch = 3;
  }
  std::array<uint8_t, 135> seal() {
    std::array<uint8_t, 135> record{};
    EXPECT_TRUE(crypto::seal_keyset(random.source(), unlock.span(), account, keyset, record));
    return record;
  }
};

TEST(Keyset, RoundTripRecomputesThePublicKeyAndTakesTheRecordsEpoch) {
  KeysetFixture f;
  auto record = f.seal();
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(tlv::load_u32(record.data() + 1), 3u);
  auto opened = crypto::open_keyset(f.unlock.span(), f.account, record);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_hex(opened->x25519.secret.span()), to_hex(f.keyset.x25519.secret.span()));
  EXPECT_EQ(opened->x25519.public_key, f.keyset.x25519.public_key);
  EXPECT_EQ(to_hex(opened->signing_seed.span()), to_hex(f.keyset.signing_seed.span()));
  EXPECT_EQ(opened->created, 1700000000u);
  EXPECT_EQ(opened->epoch, 3u);
}

TEST(Keyset, RecordsThatDoNotOpen) {
  KeysetFixture f;
  auto record = f.seal();
  Bytes const whole(record.begin(), record.end());
  Bytes longer = whole;
  longer.push_back(0);
  Bytes version2 = whole;
  version2[0] = 2;
  crypto::Key wrong_unlock;
  std::memset(wrong_unlock.data(), 0x5B, 32);
  Id const other_account = id16(0xAD);

  struct Case {
    char const* why;
    Bytes record;
    crypto::Key const* unlock;
    Id const* account;
  } const cases[] = {
      {"134 bytes", Bytes(whole.begin(), whole.end() - 1), &f.unlock, &f.account},
      {"136 bytes", longer, &f.unlock, &f.account},
      {"version 2", version2, &f.unlock, &f.account},
      {"wrong unlock key (wrong password or Secret Key)", whole, &wrong_unlock, &f.account},
      {"another account", whole, &f.unlock, &other_account},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto opened = crypto::open_keyset(c.unlock->span(), *c.account, c.record);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), CoreError::DoesNotOpen);
  }
}

TEST(Keyset, EveryFlippedByteFails) {
  KeysetFixture f;
  auto record = f.seal();
  for (std::size_t i = 0; i < record.size(); ++i) {
    auto tampered = record;
    tampered[i] ^= 0x80;
    auto opened = crypto::open_keyset(f.unlock.span(), f.account, tampered);
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    EXPECT_EQ(opened.error(), CoreError::DoesNotOpen) << "byte " << i;
  }
}

// A record that authenticates but whose plaintext is not the three fields: damage, not a
// wrong password.
TEST(Keyset, PlaintextOtherThanTheThreeFieldsIsDamaged) {
  KeysetFixture f;
  struct Field {
    uint16_t tag;
    uint32_t length;
  };
  struct Case {
    char const* why;
    std::array<Field, 3> fields;
    CoreError kind;
  } const cases[] = {
      {"creation time under tag 4", {{{1, 32}, {2, 32}, {4, 8}}}, CoreError::Damaged},
      {"secret of 33 bytes, seed of 31", {{{1, 33}, {2, 31}, {3, 8}}}, CoreError::Damaged},
      {"creation time of 4 bytes, seed of 36", {{{1, 32}, {2, 36}, {3, 4}}}, CoreError::Damaged},
      {"tags out of order (the reader's own kind)", {{{2, 32}, {1, 32}, {3, 8}}}, CoreError::Damaged},
      {"a length over 16 MiB (the reader's own kind)", {{{1, 0x1000001}, {2, 32}, {3, 8}}}, CoreError::NoSpace},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::array<uint8_t, 90> plaintext{};
    std::size_t at = 0;
    for (auto field : c.fields) {
      tlv::store_u16(plaintext.data() + at, field.tag);
      tlv::store_u32(plaintext.data() + at + 2, field.length);
      at += 6 + (field.length > 90 ? 32 : field.length);  // the over-long field is not really there
    }
    std::array<uint8_t, 135> record{};
    record[0] = 1;
    tlv::store_u32(record.data() + 1, 1);
    std::array<uint8_t, 4> const epoch{1, 0, 0, 0};
    std::span<uint8_t const> const ad[] = {labels::KEYSET, f.account, epoch};
    ASSERT_TRUE(crypto::aead_seal(f.random.source(), f.unlock.span(), ad, plaintext,
                                  std::span(record).subspan(5)).has_value());
    auto opened = crypto::open_keyset(f.unlock.span(), f.account, record);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.kind);
  }
}

TEST(Keyset, SealWithoutRandomness) {
  KeysetFixture f;
  FailingRandom failing{1};
  std::array<uint8_t, 135> record{};
  EXPECT_EQ(failure_of(crypto::seal_keyset(failing.source(), f.unlock.span(), f.account, f.keyset, record)),
            CoreError::NoRandomness);
}

// --- Vault-key box --------------------------------------------------------------------------

struct VaultKeyFixture {
  DeterministicRandom random{41};
  crypto::X25519KeyPair pair = *crypto::new_x25519_keypair(random.source());
  crypto::Key vault_key;
  Id vault = id16(0x71), account = id16(0xAC);
  VaultKeyFixture() { std::memset(vault_key.data(), 0x99, 32); }
  std::array<uint8_t, 104> seal(uint32_t epoch = 1) {
    std::array<uint8_t, 104> box{};
    EXPECT_TRUE(crypto::seal_vault_key(random.source(), pair.public_key, vault_key.span(), vault, account,
                                     epoch, box));
    return box;
  }
};

TEST(VaultKeyBox, RoundTrip) {
  VaultKeyFixture f;
  auto box = f.seal(7);
  auto opened = crypto::open_vault_key(f.pair, box, f.vault, f.account, 7);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex_of(*opened), hex_of(f.vault_key));
}

TEST(VaultKeyBox, BoxesThatDoNotOpen) {
  VaultKeyFixture f;
  auto box = f.seal(1);
  Bytes const whole(box.begin(), box.end());
  Id const other = id16(0x72);
  // Boxes of the right purpose and binding whose content is not 32 bytes.
  auto sealed_of = [&](std::size_t length) {
    Bytes plaintext(length, 0x99), out(length + 72);
    auto const epoch = std::array<uint8_t, 4>{1, 0, 0, 0};
    std::span<uint8_t const> const ad[] = {f.vault, f.account, epoch};
    EXPECT_TRUE(crypto::box_seal(f.random.source(), f.pair.public_key, plaintext, labels::VAULT_KEY_PURPOSE,
                                 ad, out).has_value());
    return out;
  };
  struct Case {
    char const* why;
    Bytes box;
    Id const* vault;
    Id const* account;
    uint32_t epoch;
  } const cases[] = {
      {"71 bytes", Bytes(whole.begin(), whole.begin() + 71), &f.vault, &f.account, 1},
      {"103 bytes", Bytes(whole.begin(), whole.end() - 1), &f.vault, &f.account, 1},
      {"opens to 31 bytes", sealed_of(31), &f.vault, &f.account, 1},
      {"opens to 33 bytes", sealed_of(33), &f.vault, &f.account, 1},
      {"another vault", whole, &other, &f.account, 1},
      {"another account", whole, &f.vault, &other, 1},
      {"another epoch", whole, &f.vault, &f.account, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto opened = crypto::open_vault_key(f.pair, c.box, *c.vault, *c.account, c.epoch);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), CoreError::DoesNotOpen);
  }
}

TEST(VaultKeyBox, EveryFlippedByteFails) {
  VaultKeyFixture f;
  auto box = f.seal();
  for (std::size_t i = 0; i < box.size(); ++i) {
    auto tampered = box;
    tampered[i] ^= 0x04;
    auto opened = crypto::open_vault_key(f.pair, tampered, f.vault, f.account, 1);
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    EXPECT_EQ(opened.error(), CoreError::DoesNotOpen);
  }
}

TEST(VaultKeyBox, SealFailures) {
  VaultKeyFixture f;
  std::array<uint8_t, 104> box{};
  FailingRandom failing{1};
  EXPECT_EQ(failure_of(crypto::seal_vault_key(failing.source(), f.pair.public_key, f.vault_key.span(), f.vault,
                                   f.account, 1, box)),
            CoreError::NoRandomness);
  EXPECT_EQ(failure_of(crypto::seal_vault_key(f.random.source(), low_order_points()[1], f.vault_key.span(), f.vault,
                                   f.account, 1, box)),
            CoreError::BadInput);
}

// --- Item-key box ---------------------------------------------------------------------------

TEST(ItemKeyBox, RoundTripAndEveryFlippedByteFails) {
  DeterministicRandom random(51);
  auto const vault_key = key32(0x61), item_key = key32(0x62);
  Id const vault = id16(1), item = id16(2);
  auto box = crypto::seal_item_key(random.source(), vault_key, item_key, vault, item, 4);
  ASSERT_TRUE(box.has_value());
  auto opened = crypto::open_item_key(vault_key, *box, vault, item, 4);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_hex(opened->span()), to_hex(item_key));

  for (std::size_t i = 0; i < box->size(); ++i) {
    auto tampered = *box;
    tampered[i] ^= 0x10;
    auto o = crypto::open_item_key(vault_key, tampered, vault, item, 4);
    ASSERT_FALSE(o.has_value()) << "byte " << i;
    EXPECT_EQ(o.error(), CoreError::DoesNotOpen);
  }
}

TEST(ItemKeyBox, BoxesThatDoNotOpen) {
  DeterministicRandom random(52);
  auto const vault_key = key32(0x61), item_key = key32(0x62), other_key = key32(0x63);
  Id const vault = id16(1), item = id16(2), other = id16(3);
  auto box = *crypto::seal_item_key(random.source(), vault_key, item_key, vault, item, 4);
  Bytes const whole(box.begin(), box.end());
  // Sealed under the right binding but 33 bytes long.
  std::array<uint8_t, 4> const epoch{4, 0, 0, 0};
  std::span<uint8_t const> const ad[] = {labels::ITEM_KEY, vault, item, epoch};
  Bytes long_plaintext(33, 0x62), long_box(73);
  ASSERT_TRUE(crypto::aead_seal(random.source(), vault_key, ad, long_plaintext, long_box).has_value());

  struct Case {
    char const* why;
    Bytes box;
    std::array<uint8_t, 32> const* key;
    Id const* vault;
    Id const* item;
    uint32_t epoch;
  } const cases[] = {
      {"71 bytes", Bytes(whole.begin(), whole.end() - 1), &vault_key, &vault, &item, 4},
      {"opens to 33 bytes", long_box, &vault_key, &vault, &item, 4},
      {"another vault key", whole, &other_key, &vault, &item, 4},
      {"another vault", whole, &vault_key, &other, &item, 4},
      {"another item", whole, &vault_key, &vault, &other, 4},
      {"another epoch", whole, &vault_key, &vault, &item, 5},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto o = crypto::open_item_key(*c.key, c.box, *c.vault, *c.item, c.epoch);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), CoreError::DoesNotOpen);
  }

  FailingRandom failing{1};
  auto none = crypto::seal_item_key(failing.source(), vault_key, item_key, vault, item, 4);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), CoreError::NoRandomness);
}

}  // namespace
}  // namespace kelvane::support
