// Sections: associated data; authenticated encryption; HKDF; account keys;
// X25519 and the sealed box; keyset record; vault-key and item-key boxes; comparison.
#include "kelvane/core/crypto.hpp"

#include <cstring>
#include <limits>

#include <sodium.h>

#include "kelvane/core/labels.hpp"
#include "kelvane/core/tlv.hpp"

namespace kelvane::crypto {

using platform::secure_zero;

namespace {

// --- Associated data ------------------------------------------------------------------------

struct AssociatedData {
  uint8_t bytes[MAX_ASSOCIATED_DATA];
  std::size_t size = 0;
};

// The parts concatenated, or NoSpace when together they pass 128 bytes.
std::expected<AssociatedData, CoreError> join(Parts parts) {
  AssociatedData joined;
  for (auto part : parts) {
    if (part.size() > MAX_ASSOCIATED_DATA - joined.size) return std::unexpected(CoreError::NoSpace);
    if (!part.empty()) std::memcpy(joined.bytes + joined.size, part.data(), part.size());
    joined.size += part.size();
  }
  return joined;
}

std::array<uint8_t, 4> le32(uint32_t value) {
  std::array<uint8_t, 4> out;
  tlv::store_u32(out.data(), value);
  return out;
}

bool all_zero(std::span<uint8_t const> bytes) { return sodium_is_zero(bytes.data(), bytes.size()) == 1; }

}  // namespace

// --- Authenticated encryption ---------------------------------------------------------------

std::expected<std::size_t, CoreError> aead_seal(platform::RandomSource const& random, KeyView key,
                                                Parts associated_data,
                                                std::span<uint8_t const> plaintext,
                                                std::span<uint8_t> out) {
  if (out.size() < SEAL_OVERHEAD || plaintext.size() > out.size() - SEAL_OVERHEAD)
    return std::unexpected(CoreError::NoSpace);
  auto ad = join(associated_data);
  if (!ad) return std::unexpected(ad.error());

  uint8_t nonce[NONCE_BYTES];
  if (!platform::random_fill(random, nonce)) return std::unexpected(CoreError::NoRandomness);
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return std::unexpected(CoreError::NoSpace);

  // libsodium wipes the HChaCha20 subkey and the one-time Poly1305 key itself.
  uint8_t* ciphertext = out.data() + NONCE_BYTES;
  std::memcpy(out.data(), nonce, NONCE_BYTES);
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      ciphertext, ciphertext + plaintext.size(), nullptr, plaintext.data(), plaintext.size(),
      ad->bytes, ad->size, nullptr, nonce, key.data());
  return plaintext.size() + SEAL_OVERHEAD;
}

std::expected<std::size_t, CoreError> aead_open(KeyView key, Parts associated_data,
                                                std::span<uint8_t const> sealed,
                                                std::span<uint8_t> out) {
  auto fail = [&](CoreError kind) {
    secure_zero(out);
    return std::unexpected(kind);
  };
  if (sealed.size() < SEAL_OVERHEAD) return fail(CoreError::DoesNotOpen);
  std::size_t const length = sealed.size() - SEAL_OVERHEAD;
  if (out.size() < length) return fail(CoreError::NoSpace);
  auto ad = join(associated_data);
  if (!ad) return fail(ad.error());

  // Decrypting in place in the caller's buffer: libsodium checks the tag over the ciphertext
  // before it writes any plaintext.
  uint8_t const* nonce = sealed.data();
  uint8_t const* tag = sealed.data() + NONCE_BYTES + length;
  // An empty plaintext may come with an empty (null) output; the ciphertext pointer may not be null.
  uint8_t const* ciphertext = sealed.data() + NONCE_BYTES;
  if (length != 0) {
    std::memcpy(out.data(), ciphertext, length);
    ciphertext = out.data();
  }
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, ciphertext, length,
                                                          tag, ad->bytes, ad->size, nonce,
                                                          key.data()) != 0)
    return fail(CoreError::DoesNotOpen);
  return length;
}

// --- HKDF-SHA256 ----------------------------------------------------------------------------

namespace {

using Prk = platform::SecretBuffer<crypto_auth_hmacsha256_BYTES>;

// The HMAC state holds key-derived pads, so it is wiped like a key.
struct Hmac {
  crypto_auth_hmacsha256_state state;
  // libsodium declares its pointers non-null even for empty inputs.
  explicit Hmac(std::span<uint8_t const> key) {
    static constexpr uint8_t none = 0;
    crypto_auth_hmacsha256_init(&state, key.empty() ? &none : key.data(), key.size());
  }
  ~Hmac() { secure_zero(&state, sizeof state); }
  void update(std::span<uint8_t const> bytes) {
    if (!bytes.empty()) crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size());
  }
  void final(std::span<uint8_t, 32> out) { crypto_auth_hmacsha256_final(&state, out.data()); }
};

// An empty salt is the same HMAC key as 32 zero bytes, as RFC 5869 asks.
Prk hkdf_extract(std::span<uint8_t const> salt, std::span<uint8_t const> input_key_material) {
  Prk prk;
  Hmac hmac(salt);
  hmac.update(input_key_material);
  hmac.final(prk.span());
  return prk;
}

// T(1) = HMAC(PRK, info || 0x01): the first 32 bytes of the expanded output.
Key hkdf_expand32(Prk const& prk, Parts info) {
  Key okm;
  Hmac hmac(prk.span());
  for (auto part : info) hmac.update(part);
  uint8_t const counter = 1;
  hmac.update({&counter, 1});
  hmac.final(okm.span());
  return okm;
}

}  // namespace

Key hkdf32(std::span<uint8_t const> salt, std::span<uint8_t const> input_key_material, Parts info) {
  return hkdf_expand32(hkdf_extract(salt, input_key_material), info);
}

Key hkdf32(std::span<uint8_t const> salt, std::span<uint8_t const> input_key_material,
           std::span<uint8_t const> info) {
  std::span<uint8_t const> const parts[] = {info};
  return hkdf32(salt, input_key_material, parts);
}

// --- Account keys ---------------------------------------------------------------------------

AccountKeys derive_account_keys(KeyView password_key, std::span<uint8_t const, 16> secret_key,
                                IdView account_id) {
  platform::SecretBuffer<48> input_key_material;
  std::memcpy(input_key_material.data(), password_key.data(), 32);
  std::memcpy(input_key_material.data() + 32, secret_key.data(), 16);
  Prk const prk = hkdf_extract(account_id, input_key_material.span());
  std::span<uint8_t const> const unlock_info[] = {labels::ACCOUNT_UNLOCK};
  std::span<uint8_t const> const auth_info[] = {labels::SERVER_AUTH};
  return AccountKeys{hkdf_expand32(prk, unlock_info), hkdf_expand32(prk, auth_info)};
}

Key derive_local_storage_key(KeyView account_unlock_key, IdView account_id) {
  return hkdf32(account_id, account_unlock_key, labels::LOCAL_STORAGE);
}

// --- X25519 and the sealed box --------------------------------------------------------------

bool x25519(std::span<uint8_t const, 32> scalar, std::span<uint8_t const, 32> u,
            std::span<uint8_t, 32> out) {
  // libsodium reports an all-zero result (and refuses some low-order inputs outright).
  bool const ok = crypto_scalarmult_curve25519(out.data(), scalar.data(), u.data()) == 0;
  if (!ok || all_zero(out)) {
    secure_zero(out);
    return false;
  }
  return true;
}

namespace {

PublicKey public_key_of(std::span<uint8_t const, 32> secret) {
  PublicKey pub;
  crypto_scalarmult_curve25519_base(pub.data(), secret.data());
  return pub;
}

Key box_key(std::span<uint8_t const, 32> shared, std::span<uint8_t const, 32> ephemeral_public,
            std::span<uint8_t const, 32> recipient_public, std::span<uint8_t const> purpose) {
  uint8_t salt[64];
  std::memcpy(salt, ephemeral_public.data(), 32);
  std::memcpy(salt + 32, recipient_public.data(), 32);
  std::span<uint8_t const> const info[] = {labels::SEALED_BOX_PREFIX, purpose};
  return hkdf32(salt, shared, info);
}

}  // namespace

std::expected<X25519KeyPair, CoreError> new_x25519_keypair(platform::RandomSource const& random) {
  X25519KeyPair pair;
  if (!platform::random_fill(random, pair.secret.span())) return std::unexpected(CoreError::NoRandomness);
  pair.public_key = public_key_of(pair.secret.span());
  return pair;
}

X25519KeyPair x25519_keypair_from_secret(std::span<uint8_t, 32> secret) {
  X25519KeyPair pair;
  std::memcpy(pair.secret.data(), secret.data(), 32);
  secure_zero(secret);
  pair.public_key = public_key_of(pair.secret.span());
  return pair;
}

std::expected<std::size_t, CoreError> box_seal(platform::RandomSource const& random,
                                               std::span<uint8_t const, 32> recipient_public,
                                               std::span<uint8_t const> plaintext,
                                               std::span<uint8_t const> purpose,
                                               Parts associated_data, std::span<uint8_t> out) {
  if (out.size() < BOX_OVERHEAD || plaintext.size() > out.size() - BOX_OVERHEAD)
    return std::unexpected(CoreError::NoSpace);
  auto ephemeral = new_x25519_keypair(random);
  if (!ephemeral) return std::unexpected(ephemeral.error());
  platform::SecretBuffer<32> shared;
  if (!x25519(ephemeral->secret.span(), recipient_public, shared.span()))
    return std::unexpected(CoreError::BadInput);
  Key const key = box_key(shared.span(), ephemeral->public_key, recipient_public, purpose);

  std::memcpy(out.data(), ephemeral->public_key.data(), 32);
  auto sealed = aead_seal(random, key.span(), associated_data, plaintext, out.subspan(32));
  if (!sealed) return std::unexpected(sealed.error());
  return *sealed + 32;
}

std::expected<std::size_t, CoreError> box_open(X25519KeyPair const& recipient,
                                               std::span<uint8_t const> box,
                                               std::span<uint8_t const> purpose,
                                               Parts associated_data, std::span<uint8_t> out) {
  auto fail = [&](CoreError kind) {
    secure_zero(out);
    return std::unexpected(kind);
  };
  if (box.size() < BOX_OVERHEAD) return fail(CoreError::DoesNotOpen);
  auto const ephemeral_public = box.first<32>();
  platform::SecretBuffer<32> shared;
  if (!x25519(recipient.secret.span(), ephemeral_public, shared.span()))
    return fail(CoreError::DoesNotOpen);
  Key const key = box_key(shared.span(), ephemeral_public, recipient.public_key, purpose);
  auto opened = aead_open(key.span(), associated_data, box.subspan(32), out);
  if (!opened) return std::unexpected(opened.error());  // aead_open zeroed out
  return *opened;
}

// --- Keyset record --------------------------------------------------------------------------

namespace {

constexpr std::size_t KEYSET_PLAINTEXT_BYTES = 90;  // 6 + 32, 6 + 32, 6 + 8
constexpr uint16_t KEYSET_TAG_X25519_SECRET = 1;
constexpr uint16_t KEYSET_TAG_SIGNING_SEED = 2;
constexpr uint16_t KEYSET_TAG_CREATED = 3;

}  // namespace

[[nodiscard]] CoreStatus seal_keyset(platform::RandomSource const& random, KeyView account_unlock_key,
                      IdView account_id, Keyset const& keyset,
                      std::span<uint8_t, KEYSET_RECORD_BYTES> out) {
  platform::SecretBuffer<KEYSET_PLAINTEXT_BYTES> plaintext;
  tlv::TlvWriter writer(plaintext.span());
  // Fixed sizes into a buffer of exactly their total: the writer cannot fail here.
  (void)tlv::tlv_put_bytes(writer, KEYSET_TAG_X25519_SECRET, keyset.x25519.secret.span());
  (void)tlv::tlv_put_bytes(writer, KEYSET_TAG_SIGNING_SEED, keyset.signing_seed.span());
  (void)tlv::tlv_put_u64(writer, KEYSET_TAG_CREATED, keyset.created);

  auto const epoch = le32(keyset.epoch);
  std::span<uint8_t const> const ad[] = {labels::KEYSET, account_id, epoch};
  out[0] = KEYSET_VERSION;
  std::memcpy(out.data() + 1, epoch.data(), 4);
  auto sealed = aead_seal(random, account_unlock_key, ad, plaintext.span(), out.subspan(5));
  if (!sealed) return std::unexpected(sealed.error());
  return {};
}

std::expected<Keyset, CoreError> open_keyset(KeyView account_unlock_key, IdView account_id,
                                             std::span<uint8_t const> record) {
  if (record.size() != KEYSET_RECORD_BYTES || record[0] != KEYSET_VERSION)
    return std::unexpected(CoreError::DoesNotOpen);
  uint32_t const epoch = tlv::load_u32(record.data() + 1);
  std::span<uint8_t const> const ad[] = {labels::KEYSET, account_id, record.subspan(1, 4)};
  platform::SecretBuffer<KEYSET_PLAINTEXT_BYTES> plaintext;
  auto opened = aead_open(account_unlock_key, ad, record.subspan(5), plaintext.span());
  if (!opened) return std::unexpected(opened.error());

  // Exactly tags 1, 2, 3 with lengths 32, 32, 8; together they fill the 90 bytes.
  tlv::TlvReader reader(plaintext.span());
  struct Expected {
    uint16_t tag;
    std::size_t length;
  } constexpr fields[] = {{KEYSET_TAG_X25519_SECRET, 32}, {KEYSET_TAG_SIGNING_SEED, 32}, {KEYSET_TAG_CREATED, 8}};
  std::span<uint8_t const> values[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto field = tlv::read_field(reader);
    if (!field) return std::unexpected(field.error());
    if (!*field || (*field)->tag != fields[i].tag || (*field)->value.size() != fields[i].length)
      return std::unexpected(CoreError::Damaged);
    values[i] = (*field)->value;
  }

  Keyset keyset;
  platform::SecretBuffer<32> secret;
  std::memcpy(secret.data(), values[0].data(), 32);
  keyset.x25519 = x25519_keypair_from_secret(secret.span());
  std::memcpy(keyset.signing_seed.data(), values[1].data(), 32);
  keyset.created = tlv::load_u64(values[2].data());
  keyset.epoch = epoch;
  return keyset;
}

// --- Vault-key and item-key boxes -----------------------------------------------------------

[[nodiscard]] CoreStatus seal_vault_key(platform::RandomSource const& random,
                         std::span<uint8_t const, 32> recipient_public, KeyView vault_key,
                         IdView vault_id, IdView account_id, uint32_t epoch,
                         std::span<uint8_t, VAULT_KEY_BOX_BYTES> out) {
  auto const epoch_bytes = le32(epoch);
  std::span<uint8_t const> const ad[] = {vault_id, account_id, epoch_bytes};
  auto sealed = box_seal(random, recipient_public, vault_key, labels::VAULT_KEY_PURPOSE, ad, out);
  if (!sealed) return std::unexpected(sealed.error());
  return {};
}

// A box of any other size cannot open to exactly 32 bytes.
std::expected<Key, CoreError> open_vault_key(X25519KeyPair const& keyset_pair,
                                             std::span<uint8_t const> box, IdView vault_id,
                                             IdView account_id, uint32_t epoch) {
  if (box.size() != VAULT_KEY_BOX_BYTES) return std::unexpected(CoreError::DoesNotOpen);
  auto const epoch_bytes = le32(epoch);
  std::span<uint8_t const> const ad[] = {vault_id, account_id, epoch_bytes};
  Key vault_key;
  auto opened = box_open(keyset_pair, box, labels::VAULT_KEY_PURPOSE, ad, vault_key.span());
  if (!opened) return std::unexpected(opened.error());
  return vault_key;
}

std::expected<std::array<uint8_t, ITEM_KEY_BOX_BYTES>, CoreError> seal_item_key(
    platform::RandomSource const& random, KeyView vault_key, KeyView item_key, IdView vault_id,
    IdView item_id, uint32_t epoch) {
  auto const epoch_bytes = le32(epoch);
  std::span<uint8_t const> const ad[] = {labels::ITEM_KEY, vault_id, item_id, epoch_bytes};
  std::array<uint8_t, ITEM_KEY_BOX_BYTES> box{};
  auto sealed = aead_seal(random, vault_key, ad, item_key, box);
  if (!sealed) return std::unexpected(sealed.error());
  return box;
}

// A box of any other size cannot open to exactly 32 bytes.
std::expected<Key, CoreError> open_item_key(KeyView vault_key, std::span<uint8_t const> box,
                                            IdView vault_id, IdView item_id, uint32_t epoch) {
  if (box.size() != ITEM_KEY_BOX_BYTES) return std::unexpected(CoreError::DoesNotOpen);
  auto const epoch_bytes = le32(epoch);
  std::span<uint8_t const> const ad[] = {labels::ITEM_KEY, vault_id, item_id, epoch_bytes};
  Key item_key;
  auto opened = aead_open(vault_key, ad, box, item_key.span());
  if (!opened) return std::unexpected(opened.error());
  return item_key;
}

// --- Comparison -----------------------------------------------------------------------------

bool ct_eq(std::span<uint8_t const> a, std::span<uint8_t const> b) {
  if (a.size() != b.size()) return false;
  // sodium_memcmp folds every byte difference through a barrier, with no early exit.
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvane::crypto
