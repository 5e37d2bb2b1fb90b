#include "kelvane/core/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "crypto_fixtures.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {
// Hands out fixed bytes (then fails), so a standard vector's nonce can be fed to the sealer.
struct FixedRandom {
  Bytes bytes;
  std::size_t used = 0;
  static bool fill(void* context, std::span<uint8_t> out) {
    auto* self = static_cast<FixedRandom*>(context);
    if (self->bytes.size() - self->used < out.size()) return false;
    std::memcpy(out.data(), self->bytes.data() + self->used, out.size());
    self->used += out.size();
    return true;
  }
  platform::RandomSource source() { return {&fill, this}; }
};

// --- Labels ---------------------------------------------------------------------------------

TEST(Labels, NoLabelIsAPrefixOfAnother) {
  for (auto a : labels::ALL) {
    for (auto b : labels::ALL) {
      if (a.data() == b.data()) continue;
      bool prefix = a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
      EXPECT_FALSE(prefix) << std::string_view(reinterpret_cast<char const*>(a.data()), a.size());
    }
  }
}

// --- Authenticated encryption ---------------------------------------------------------------

TEST(Aead, XChaChaDraftA31) {
  auto const plaintext = from_hex(
      "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a20"
      "4966204920636f756c64206f6666657220796f75206f6e6c79206f6e652074697020666f722074686520"
      "6675747572652c2073756e73637265656e20776f756c642062652069742e");
  auto const aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  auto const key = array_from_hex<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  FixedRandom nonce{from_hex("404142434445464748494a4b4c4d4e4f5051525354555657")};
  std::string const expected_ciphertext =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
      "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3ff"
      "f921f9664c97637da9768812f615c68b13b52e";
  std::string const expected_tag = "c0875924c1c7987947deafd8780acf49";

  // Split the associated data in two to show the parts are read as their concatenation.
  std::span<uint8_t const> const ad[] = {std::span(aad).first(5), std::span(aad).subspan(5)};
  Bytes sealed(plaintext.size() + crypto::SEAL_OVERHEAD);
  auto n = crypto::aead_seal(nonce.source(), key, ad, plaintext, sealed);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, sealed.size());
  EXPECT_EQ(to_hex(std::span(sealed).first(24)), "404142434445464748494a4b4c4d4e4f5051525354555657");
  EXPECT_EQ(to_hex(std::span(sealed).subspan(24, plaintext.size())), expected_ciphertext);
  EXPECT_EQ(to_hex(std::span(sealed).last(16)), expected_tag);

  Bytes opened(plaintext.size());
  auto m = crypto::aead_open(key, ad, sealed, opened);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(opened, plaintext);
}

TEST(Aead, EmptyPlaintextSealsToFortyBytesAndOpens) {
  DeterministicRandom random;
  auto const key = key32(1);
  std::array<uint8_t, 40> sealed{};
  auto n = crypto::aead_seal(random.source(), key, {}, {}, sealed);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 40u);
  auto m = crypto::aead_open(key, {}, sealed, {});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, 0u);
}

TEST(Aead, AssociatedDataLimitIs128BytesForSealAndOpen) {
  auto const key = key32(2);
  uint8_t const message[] = {1, 2, 3};
  std::array<uint8_t, 129> ad_bytes{};
  struct Case {
    std::size_t first, second;
    bool fits;
  } const cases[] = {
      {128, 0, true},   // exactly the limit in one part
      {64, 64, true},   // exactly the limit in two parts
      {129, 0, false},  // one byte over in one part
      {100, 29, false}, // one byte over only when the parts are added up
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.first + c.second);
    std::span<uint8_t const> const ad[] = {std::span(ad_bytes).first(c.first),
                                           std::span(ad_bytes).first(c.second)};
    DeterministicRandom random;
    std::array<uint8_t, 43> sealed{};
    auto s = crypto::aead_seal(random.source(), key, ad, message, sealed);
    EXPECT_EQ(s.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(s.error(), CoreError::NoSpace);
    }

    // A valid seal under no associated data, opened with the oversized list: NoSpace, not
    // DoesNotOpen, so a caller can tell a programming error from a wrong key.
    if (!c.fits) {
      ASSERT_TRUE(crypto::aead_seal(random.source(), key, {}, message, sealed).has_value());
      std::array<uint8_t, 3> out{};
      auto o = crypto::aead_open(key, ad, sealed, out);
      ASSERT_FALSE(o.has_value());
      EXPECT_EQ(o.error(), CoreError::NoSpace);
    } else {
      std::array<uint8_t, 3> out{};
      EXPECT_TRUE(crypto::aead_open(key, ad, sealed, out).has_value());
    }
  }
}

TEST(Aead, AssociatedDataIsReadAsItsConcatenation) {
  auto const key = key32(3);
  auto const label = labels::ITEM;
  auto const vault = id16(0x11), item = id16(0x22);
  std::span<uint8_t const> const sealed_with[] = {label, vault, item};
  DeterministicRandom random;
  uint8_t const message[] = {'h', 'i'};
  std::array<uint8_t, 42> sealed{};
  ASSERT_TRUE(crypto::aead_seal(random.source(), key, sealed_with, message, sealed).has_value());

  Bytes joined(label.begin(), label.end());
  joined.insert(joined.end(), vault.begin(), vault.end());
  joined.insert(joined.end(), item.begin(), item.end());
  Bytes changed = joined;
  changed[20] ^= 1;

  struct Case {
    char const* why;
    Bytes first, second;
    bool opens;
  } const cases[] = {
      {"one part holding everything", joined, {}, true},
      {"split in the middle of the label", Bytes(joined.begin(), joined.begin() + 7),
       Bytes(joined.begin() + 7, joined.end()), true},
      {"one byte of the vault id changed", changed, {}, false},
      {"last byte missing", Bytes(joined.begin(), joined.end() - 1), {}, false},
      {"one byte too many", joined, Bytes{0}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::span<uint8_t const> const ad[] = {c.first, c.second};
    std::array<uint8_t, 2> out{0xAA, 0xAA};
    auto o = crypto::aead_open(key, ad, sealed, out);
    EXPECT_EQ(o.has_value(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(o.error(), CoreError::DoesNotOpen);
      EXPECT_TRUE(all_zero(out));
    }
  }
}

TEST(Aead, FailuresOfSeal) {
  auto const key = key32(4);
  uint8_t const message[8] = {};
  struct Case {
    char const* why;
    std::size_t out_size;
    int fail_on;  // FailingRandom: 0 never fails
    CoreError kind;
  } const cases[] = {
      {"output one byte short", 47, 0, CoreError::NoSpace},
      {"output shorter than the overhead", 39, 0, CoreError::NoSpace},
      {"no nonce", 48, 1, CoreError::NoRandomness},
      {"room is checked before the nonce is drawn", 47, 1, CoreError::NoSpace},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    FailingRandom random{c.fail_on};
    Bytes out(c.out_size);
    auto s = crypto::aead_seal(random.source(), key, {}, message, out);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.kind);
  }
}

TEST(Aead, FailuresOfOpenLeaveTheOutputZeroed) {
  auto const key = key32(5), other_key = key32(6);
  DeterministicRandom random;
  uint8_t const message[] = {'s', 'e', 'c', 'r', 'e', 't'};
  std::array<uint8_t, 46> sealed{};
  ASSERT_TRUE(crypto::aead_seal(random.source(), key, {}, message, sealed).has_value());

  struct Case {
    char const* why;
    std::span<uint8_t const, 32> key;
    std::size_t sealed_size;
    std::size_t out_size;
    CoreError kind;
  } const cases[] = {
      {"wrong key", other_key, 46, 6, CoreError::DoesNotOpen},
      {"39 bytes: shorter than nonce and tag", key, 39, 6, CoreError::DoesNotOpen},
      {"truncated by one byte", key, 45, 6, CoreError::DoesNotOpen},
      {"output one byte short", key, 46, 5, CoreError::NoSpace},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes out(c.out_size, 0xAA);
    auto o = crypto::aead_open(c.key, {}, std::span(sealed).first(c.sealed_size), out);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), c.kind);
    EXPECT_TRUE(all_zero(out));
  }
}

TEST(Aead, EveryFlippedByteFailsAndLeavesZeros) {
  auto const key = key32(7);
  DeterministicRandom random;
  auto const ad_label = labels::SEGMENT;
  std::span<uint8_t const> const ad[] = {ad_label};
  uint8_t message[20];
  for (uint8_t i = 0; i < 20; ++i) message[i] = i;
  std::array<uint8_t, 60> sealed{};
  ASSERT_TRUE(crypto::aead_seal(random.source(), key, ad, message, sealed).has_value());
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto tampered = sealed;
    tampered[i] ^= 0x01;
    std::array<uint8_t, 20> out{};
    out.fill(0xAA);
    auto o = crypto::aead_open(key, ad, tampered, out);
    ASSERT_FALSE(o.has_value()) << "byte " << i;
    EXPECT_EQ(o.error(), CoreError::DoesNotOpen);
    EXPECT_TRUE(all_zero(out)) << "byte " << i;
  }
}

TEST(Aead, SealDrawsAFreshNonceEachTime) {
  auto const key = key32(8);
  DeterministicRandom random;
  uint8_t const message[] = {1};
  std::array<uint8_t, 41> a{}, b{};
  ASSERT_TRUE(crypto::aead_seal(random.source(), key, {}, message, a).has_value());
  ASSERT_TRUE(crypto::aead_seal(random.source(), key, {}, message, b).has_value());
  EXPECT_NE(a, b);
  EXPECT_EQ(random.calls, 2);
}

// --- HKDF -----------------------------------------------------------------------------------

// RFC 5869 gives 42- and 82-byte outputs; hkdf32 yields their first 32 bytes (T(1)).
TEST(Hkdf, Rfc5869AppendixA) {
  struct Case {
    char const* name;
    char const* ikm;
    char const* salt;
    char const* info;
    char const* okm_first_32;
  } const cases[] = {
      {"A.1 basic", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"A.2 long inputs",
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
       "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
       "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
       "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
      {"A.3 empty salt and info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ikm = from_hex(c.ikm), salt = from_hex(c.salt), info = from_hex(c.info);
    EXPECT_EQ(hex_of(crypto::hkdf32(salt, ikm, std::span<uint8_t const>(info))), c.okm_first_32);
    // The same info given in three parts.
    std::size_t third = info.size() / 3;
    std::span<uint8_t const> const parts[] = {std::span(info).first(third),
                                              std::span(info).subspan(third, third),
                                              std::span(info).subspan(2 * third)};
    EXPECT_EQ(hex_of(crypto::hkdf32(salt, ikm, parts)), c.okm_first_32);
  }
}

TEST(Hkdf, AccountAndStorageKeysFollowTheirDerivationTable) {
  auto const password_key = key32(0x31);
  std::array<uint8_t, 16> secret_key;
  secret_key.fill(0x42);
  auto const account = id16(0x53);
  Bytes ikm(password_key.begin(), password_key.end());
  ikm.insert(ikm.end(), secret_key.begin(), secret_key.end());

  auto keys = crypto::derive_account_keys(password_key, secret_key, account);
  EXPECT_EQ(hex_of(keys.account_unlock), hex_of(crypto::hkdf32(account, ikm, labels::ACCOUNT_UNLOCK)));
  EXPECT_EQ(hex_of(keys.server_auth), hex_of(crypto::hkdf32(account, ikm, labels::SERVER_AUTH)));
  EXPECT_NE(hex_of(keys.account_unlock), hex_of(keys.server_auth));

  auto storage = crypto::derive_local_storage_key(keys.account_unlock.span(), account);
  EXPECT_EQ(hex_of(storage), hex_of(crypto::hkdf32(account, keys.account_unlock.span(), labels::LOCAL_STORAGE)));

  // Every input matters.
  auto other_account = crypto::derive_account_keys(password_key, secret_key, id16(0x54));
  secret_key[15] ^= 1;
  auto other_secret = crypto::derive_account_keys(password_key, secret_key, account);
  EXPECT_NE(hex_of(other_account.account_unlock), hex_of(keys.account_unlock));
  EXPECT_NE(hex_of(other_secret.account_unlock), hex_of(keys.account_unlock));
}

// --- Argon2id -------------------------------------------------------------------------------

TEST(Argon2id, RefusesUnsafeParametersAndTooLittleWorkMemory) {
  std::array<uint8_t, 16> salt{};
  auto const password = bytes_of("correct horse");
  struct Case {
    char const* why;
    crypto::Argon2Params params;
    std::size_t work_blocks;
    bool ok;
  } const cases[] = {
      {"1 lane, 8 KiB: the smallest accepted", {8, 1, 1}, 8, true},
      {"1 lane, 7 KiB", {7, 1, 1}, 8, false},
      {"2 lanes, 15 KiB: under 8 KiB per lane", {15, 1, 2}, 16, false},
      {"2 lanes, 16 KiB", {16, 1, 2}, 16, true},
      {"0 lanes", {64, 1, 0}, 64, false},
      {"16777216 lanes", {64, 1, 16777216}, 64, false},
      {"0 passes", {8, 0, 1}, 8, false},
      {"work memory one block short", {8, 1, 1}, 7, false},
      {"memory rounded down to whole sync points: 10 KiB uses 8 blocks", {10, 1, 1}, 8, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<crypto::Argon2Block> work(c.work_blocks);
    for (auto& b : work) std::memset(b.bytes, 0xAA, sizeof b.bytes);
    auto key = crypto::argon2id_derive(password, salt, c.params, work);
    EXPECT_EQ(key.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(key.error(), CoreError::KeyDerivationFailed);
    }
    // The work memory is wiped whether the hash ran, failed or was refused.
    for (auto const& b : work) ASSERT_TRUE(all_zero(b.bytes));
  }
}

TEST(Argon2id, DependsOnPasswordSaltAndParameters) {
  std::array<uint8_t, 16> salt{}, other_salt{};
  other_salt[0] = 1;
  std::vector<crypto::Argon2Block> work(16);
  auto derive = [&](std::string_view password, std::span<uint8_t const, 16> s, crypto::Argon2Params p) {
    auto key = crypto::argon2id_derive(bytes_of(password), s, p, work);
    EXPECT_TRUE(key.has_value());
    return key ? hex_of(*key) : std::string();
  };
  std::string const base = derive("pw", salt, {8, 1, 1});
  EXPECT_EQ(derive("pw", salt, {8, 1, 1}), base);
  EXPECT_NE(derive("pw!", salt, {8, 1, 1}), base);
  EXPECT_NE(derive("pw", other_salt, {8, 1, 1}), base);
  EXPECT_NE(derive("pw", salt, {16, 1, 1}), base);
  EXPECT_NE(derive("pw", salt, {8, 2, 1}), base);
  EXPECT_NE(derive("pw", salt, {16, 1, 2}), derive("pw", salt, {16, 1, 1}));
  EXPECT_EQ(derive("", salt, {8, 1, 1}).size(), 64u);  // an empty password still hashes
}

// The parameters a new account is written with; libsodium's Argon2id is an independent
// implementation of the same function.
TEST(Argon2id, MatchesLibsodiumAtTheNewAccountParameters) {
  auto const password = bytes_of("Tr0ub4dor&3 \xC3\xA9t\xC3\xA9");
  auto const salt = array_from_hex<16>("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  std::vector<crypto::Argon2Block> work(65536);
  auto ours = crypto::argon2id_derive(password, salt, {65536, 3, 1}, work);
  ASSERT_TRUE(ours.has_value());

  std::array<uint8_t, 32> theirs{};
  ASSERT_EQ(crypto_pwhash(theirs.data(), theirs.size(), reinterpret_cast<char const*>(password.data()),
                          password.size(), salt.data(), 3, std::size_t(65536) * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(hex_of(*ours), to_hex(theirs));
}

// --- X25519 ---------------------------------------------------------------------------------

TEST(X25519, Rfc7748Section52) {
  struct Case {
    char const* scalar;
    char const* u;
    char const* out;
  } const cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The u-coordinate's top bit is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.scalar);
    auto scalar = array_from_hex<32>(c.scalar);
    auto u = array_from_hex<32>(c.u);
    std::array<uint8_t, 32> out{};
    ASSERT_TRUE(crypto::x25519(scalar, u, out));
    EXPECT_EQ(to_hex(out), c.out);
  }
}

TEST(X25519, Rfc7748Section52Iterated) {
  std::array<uint8_t, 32> k{}, u{};
  k[0] = 9;
  u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    std::array<uint8_t, 32> next{};
    ASSERT_TRUE(crypto::x25519(k, u, next));
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, Rfc7748Section61DiffieHellman) {
  auto alice_secret = array_from_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob_secret = array_from_hex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto const alice_copy = alice_secret;
  auto alice = crypto::x25519_keypair_from_secret(alice_secret);
  auto bob = crypto::x25519_keypair_from_secret(bob_secret);
  EXPECT_EQ(to_hex(alice.public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob.public_key), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // The secret moved into the pair unchanged (not clamped) and the caller's copy is zeros.
  EXPECT_EQ(to_hex(alice.secret.span()), to_hex(alice_copy));
  EXPECT_TRUE(all_zero(alice_secret));

  std::array<uint8_t, 32> ab{}, ba{};
  ASSERT_TRUE(crypto::x25519(alice.secret.span(), bob.public_key, ab));
  ASSERT_TRUE(crypto::x25519(bob.secret.span(), alice.public_key, ba));
  EXPECT_EQ(to_hex(ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(ab, ba);
}

TEST(X25519, NewKeyPairKeepsTheDrawnSecretUnclamped) {
  DeterministicRandom random(9), replay(9);
  auto pair = crypto::new_x25519_keypair(random.source());
  ASSERT_TRUE(pair.has_value());
  std::array<uint8_t, 32> drawn{};
  ASSERT_TRUE(platform::random_fill(replay.source(), drawn));
  EXPECT_EQ(to_hex(pair->secret.span()), to_hex(drawn));
  std::array<uint8_t, 32> expected_public{};
  crypto_scalarmult_curve25519_base(expected_public.data(), drawn.data());
  EXPECT_EQ(pair->public_key, expected_public);

  FailingRandom failing{1};
  auto none = crypto::new_x25519_keypair(failing.source());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), CoreError::NoRandomness);
}

TEST(X25519, LowOrderPointsGiveNoSharedSecret) {
  auto const scalar = key32(0x77);
  for (auto const& point : low_order_points()) {
    SCOPED_TRACE(to_hex(point));
    std::array<uint8_t, 32> out;
    out.fill(0xAA);
    EXPECT_FALSE(crypto::x25519(scalar, point, out));
    EXPECT_TRUE(all_zero(out));
  }
}
// --- Constant-time comparison ---------------------------------------------------------------

TEST(CtEq, Table) {
  struct Case {
    Bytes a, b;
    bool equal;
  } const cases[] = {
      {{}, {}, true},                 // two empty strings
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},  // last byte differs
      {{0, 2, 3}, {1, 2, 3}, false},  // first byte differs
      {{1, 2}, {1, 2, 3}, false},     // a prefix is not equal
      {{0}, {}, false},
      {{0, 0}, {0}, false},           // different lengths, whatever the bytes
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(to_hex(c.a) + " / " + to_hex(c.b));
    EXPECT_EQ(crypto::ct_eq(c.a, c.b), c.equal);
    EXPECT_EQ(crypto::ct_eq(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace kelvane::support
