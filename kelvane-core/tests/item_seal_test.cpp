// Sealed item records: the version byte, the 57 bytes of associated data that bind a record
// to its vault, item, revision and kind, and the wiping of the work buffer.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/bytes.hpp"

namespace kelvane::support {
namespace {

using item::Item;
using item::ItemKind;
using Bytes = std::vector<uint8_t>;

using support::id_of;

bool all_zero(Bytes const& b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

struct Sealed {
  Item item;
  Bytes bytes;
};

Sealed sealed_sign_in() {
  Sealed s;
  s.item.kind = ItemKind::SignIn;
  s.item.vault_id = id_of(0x22);
  s.item.item_id = id_of(0x11);
  s.item.revision = 5;
  s.item.title.set("Bank");
  s.item.username.set("ann");
  s.item.password.set("correct horse");
  for (int i = 0; i < 32; ++i) s.item.item_key.bytes[i] = uint8_t(i);
  DeterministicRandom random;
  Bytes work(item::MAX_RECORD, 0xEE);
  s.bytes.resize(item::MAX_SEALED);
  auto n = item::seal_item(s.item, random.source(), work, s.bytes);
  EXPECT_TRUE(n.has_value());
  EXPECT_TRUE(all_zero(work));
  s.bytes.resize(n.value_or(0));
  return s;
}

std::expected<Item, CoreError> open(Sealed const& s, Id vault, Id item_id, uint64_t revision, ItemKind kind,
                                    Bytes const& sealed) {
  Bytes work(item::MAX_RECORD, 0xEE);
  auto item = item::open_item(s.item.item_key.span(), vault, item_id, revision, kind, sealed, work);
  EXPECT_TRUE(all_zero(work));
  return item;
}

TEST(ItemSeal, OpensWhereItWasSealed) {
  Sealed s = sealed_sign_in();
  ASSERT_EQ(s.bytes.size(), 1u + 24 + 256 + 16);
  EXPECT_EQ(s.bytes[0], 1);
  auto item = open(s, s.item.vault_id, s.item.item_id, 5, ItemKind::SignIn, s.bytes);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->password.as_str(), "correct horse");
  EXPECT_EQ(item->username.as_str(), "ann");
  EXPECT_EQ(item->revision, 5u);
  EXPECT_EQ(item->vault_id, s.item.vault_id);
  EXPECT_EQ(item->item_id, s.item.item_id);
  EXPECT_EQ(Bytes(item->item_key.data(), item->item_key.data() + 32), Bytes(s.item.item_key.data(), s.item.item_key.data() + 32));
}

// The associated data is fixed by the format: a label change would make every stored item
// unreadable, so the label's text is spelled out here.
TEST(ItemSeal, AssociatedDataLayout) {
  Sealed s = sealed_sign_in();
  std::string_view label = "Kelvane item v1";
  Bytes ad(label.begin(), label.end());
  ad.insert(ad.end(), 16, 0x22);
  ad.insert(ad.end(), 16, 0x11);
  Bytes tail = {5, 0, 0, 0, 0, 0, 0, 0, 1, 0};  // revision u64, kind u16
  ad.insert(ad.end(), tail.begin(), tail.end());
  ASSERT_EQ(ad.size(), item::ASSOCIATED_DATA_SIZE);
  auto built = item::associated_data(s.item.vault_id, s.item.item_id, 5, ItemKind::SignIn);
  EXPECT_EQ(to_hex(built), to_hex(ad));

  std::span<uint8_t const> const parts[] = {ad};
  Bytes plain(item::MAX_RECORD);
  auto n = crypto::aead_open(s.item.item_key.span(), parts, std::span(s.bytes).subspan(1), plain);
  ASSERT_TRUE(n.has_value());
  plain.resize(*n);
  Bytes record(item::MAX_RECORD);
  record.resize(item::encode_item(s.item, record).value());
  EXPECT_EQ(to_hex(plain), to_hex(record));
}

TEST(ItemSeal, RefusedElsewhere) {
  Sealed s = sealed_sign_in();
  Id const vault = s.item.vault_id;
  Id const item_id = s.item.item_id;
  Bytes version2 = s.bytes;
  version2[0] = 2;
  struct Case {
    char const* name;
    Id vault;
    Id item_id;
    uint64_t revision;
    ItemKind kind;
    Bytes sealed;
  } const cases[] = {
      {"another revision", vault, item_id, 6, ItemKind::SignIn, s.bytes},
      {"another kind", vault, item_id, 5, ItemKind::ApiKey, s.bytes},
      {"another vault", id_of(0x23), item_id, 5, ItemKind::SignIn, s.bytes},
      {"another item", vault, id_of(0x12), 5, ItemKind::SignIn, s.bytes},
      {"version byte 2", vault, item_id, 5, ItemKind::SignIn, version2},
      {"empty", vault, item_id, 5, ItemKind::SignIn, {}},
      {"version byte alone", vault, item_id, 5, ItemKind::SignIn, {1}},
      {"cut by one byte", vault, item_id, 5, ItemKind::SignIn, Bytes(s.bytes.begin(), s.bytes.end() - 1)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = open(s, c.vault, c.item_id, c.revision, c.kind, c.sealed);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), CoreError::DoesNotOpen);
  }

  Sealed other_key = s;
  other_key.item.item_key.bytes[31] ^= 1;
  EXPECT_EQ(open(other_key, vault, item_id, 5, ItemKind::SignIn, s.bytes).error(), CoreError::DoesNotOpen);
}

TEST(ItemSeal, EveryFlippedByteIsRefused) {
  Sealed s = sealed_sign_in();
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    Bytes tampered = s.bytes;
    tampered[i] ^= 0x01;
    auto item = open(s, s.item.vault_id, s.item.item_id, 5, ItemKind::SignIn, tampered);
    ASSERT_FALSE(item.has_value()) << i;
    EXPECT_EQ(item.error(), CoreError::DoesNotOpen) << i;
  }
}

// A seal made for kind 1 around a record that names kind 5 opens cryptographically but is
// not the item that was asked for; a damaged record inside a good seal is damaged.
TEST(ItemSeal, SealedContentIsChecked) {
  Sealed s = sealed_sign_in();
  auto seal_plain = [&](Bytes const& plain) {
    auto ad = item::associated_data(s.item.vault_id, s.item.item_id, 5, ItemKind::SignIn);
    std::span<uint8_t const> const parts[] = {ad};
    DeterministicRandom random;
    Bytes out(1 + plain.size() + 40);
    out[0] = 1;
    EXPECT_TRUE(crypto::aead_seal(random.source(), s.item.item_key.span(), parts, plain, std::span(out).subspan(1)));
    return out;
  };
  Item api_key = s.item;
  api_key.kind = ItemKind::ApiKey;
  Bytes record(item::MAX_RECORD);
  record.resize(item::encode_item(api_key, record).value());
  EXPECT_EQ(open(s, s.item.vault_id, s.item.item_id, 5, ItemKind::SignIn, seal_plain(record)).error(),
            CoreError::DoesNotOpen);

  Bytes damaged(256, 0);
  damaged[0] = 13;  // tag 13
  EXPECT_EQ(open(s, s.item.vault_id, s.item.item_id, 5, ItemKind::SignIn, seal_plain(damaged)).error(),
            CoreError::Damaged);
}

TEST(ItemSeal, SealFailures) {
  Sealed s = sealed_sign_in();
  struct Case {
    char const* name;
    std::size_t out;
    int fail_draw;  // 0: the random source works
    std::string_view expires;
    CoreError error;
  } const cases[] = {
      {"output one byte short", 1 + 24 + 256 + 16 - 1, 0, "", CoreError::NoSpace},
      {"no output", 0, 0, "", CoreError::NoSpace},
      {"no nonce", item::MAX_SEALED, 1, "", CoreError::NoRandomness},
      {"expiry names no date", item::MAX_SEALED, 0, "13/13/2026", CoreError::BadInput},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Item item = s.item;
    item.expires.set(c.expires);
    FailingRandom random{c.fail_draw};
    Bytes work(item::MAX_RECORD, 0xEE);
    Bytes out(c.out);
    auto n = item::seal_item(item, random.source(), work, out);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), c.error);
    EXPECT_TRUE(all_zero(work));
  }
}

}  // namespace
}  // namespace kelvane::support
