#include "kelvane/core/sync.hpp"

#include <cstring>

#include <sodium.h>

#include "kelvane/core/labels.hpp"
#include "kelvane/core/tlv.hpp"

namespace kelvane::sync {

namespace {

constexpr std::size_t RECORD_KEY_PLAINTEXT = 46;

// Appends bytes at a cursor inside a fixed message; the sizes are fixed by the layouts, so
// the writes cannot run past the end.
struct Cursor {
  uint8_t* at;
  void put(std::span<uint8_t const> bytes) {
    if (bytes.empty()) return;
    std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
  void byte(uint8_t b) { *at++ = b; }
  void u16(uint16_t v) { tlv::store_u16(at, v); at += 2; }
  void u32(uint32_t v) { tlv::store_u32(at, v); at += 4; }
  void u64(uint64_t v) { tlv::store_u64(at, v); at += 8; }
  void header(uint16_t tag, uint32_t length) { u16(tag); u32(length); }
};

struct RecordKeyAd {
  uint8_t revision[8];
  uint8_t epoch[4];
  std::array<std::span<uint8_t const>, 5> parts;
  RecordKeyAd(IdView vault_id, IdView item_id, uint64_t revision_value, uint32_t epoch_value) {
    tlv::store_u64(revision, revision_value);
    tlv::store_u32(epoch, epoch_value);
    parts = {labels::RECORD_KEY, vault_id, item_id, revision, epoch};
  }
};

}  // namespace

std::expected<std::array<uint8_t, RECORD_KEY_BLOCK_BYTES>, CoreError> seal_record_key(
    platform::RandomSource const& random, KeyView vault_key, IdView vault_id, IdView item_id, uint64_t revision,
    uint32_t epoch, uint16_t kind, KeyView record_key) {
  platform::SecretBuffer<RECORD_KEY_PLAINTEXT> plaintext;
  Cursor c{plaintext.data()};
  c.header(1, 2);
  c.u16(kind);
  c.header(2, 32);
  c.put(record_key);
  std::array<uint8_t, RECORD_KEY_BLOCK_BYTES> block{};
  block[0] = 1;
  RecordKeyAd ad(vault_id, item_id, revision, epoch);
  auto sealed = crypto::aead_seal(random, vault_key, ad.parts, plaintext.span(), std::span(block).subspan(1));
  if (!sealed) return std::unexpected(sealed.error());
  return block;
}

std::expected<RecordKey, CoreError> open_record_key(KeyView vault_key, IdView vault_id, IdView item_id,
                                                    uint64_t revision, uint32_t epoch,
                                                    std::span<uint8_t const> block) {
  if (block.size() != RECORD_KEY_BLOCK_BYTES || block[0] != 1) return std::unexpected(CoreError::DoesNotOpen);
  platform::SecretBuffer<RECORD_KEY_PLAINTEXT> plaintext;
  RecordKeyAd ad(vault_id, item_id, revision, epoch);
  auto opened = crypto::aead_open(vault_key, ad.parts, block.subspan(1), plaintext.span());
  if (!opened) return std::unexpected(opened.error());

  RecordKey result;
  bool have_kind = false, have_key = false;
  tlv::TlvReader reader(std::span<uint8_t const>(plaintext.data(), *opened));
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag == 1 && f.value.size() == 2) {
      result.kind = tlv::load_u16(f.value.data());
      have_kind = true;
    } else if (f.tag == 2 && f.value.size() == 32) {
      std::memcpy(result.key.data(), f.value.data(), 32);
      have_key = true;
    } else {
      return std::unexpected(CoreError::Damaged);  // the key in result is wiped as it goes
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  if (!have_kind || !have_key) return std::unexpected(CoreError::Damaged);
  return result;
}

std::expected<std::size_t, CoreError> write_record_envelope(uint32_t epoch,
                                                            std::span<uint8_t const, RECORD_KEY_BLOCK_BYTES> block,
                                                            std::span<uint8_t const> body, std::span<uint8_t> out) {
  if (body.size() > tlv::MAX_VALUE || out.size() < body.size() + ENVELOPE_OVERHEAD)
    return std::unexpected(CoreError::NoSpace);
  Cursor c{out.data()};
  c.header(1, 4);
  c.u32(epoch);
  c.header(2, RECORD_KEY_BLOCK_BYTES);
  c.put(block);
  c.header(3, static_cast<uint32_t>(body.size()));
  c.put(body);
  return body.size() + ENVELOPE_OVERHEAD;
}

std::expected<RecordEnvelopeView, CoreError> read_record_envelope(std::span<uint8_t const> envelope) {
  std::optional<uint32_t> epoch;
  std::span<uint8_t const> block, body;
  bool have_body = false;
  tlv::TlvReader reader(envelope);
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (f.tag == 1) {
      auto v = tlv::as_u32(f.value);
      if (!v) return std::unexpected(CoreError::Damaged);
      epoch = *v;
    } else if (f.tag == 2) {
      if (f.value.size() != RECORD_KEY_BLOCK_BYTES) return std::unexpected(CoreError::Damaged);
      block = f.value;
    } else if (f.tag == 3) {
      body = f.value;
      have_body = true;
    } else if (f.tag < 0x8000) {
      return std::unexpected(CoreError::Damaged);
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  if (!epoch || block.empty() || !have_body) return std::unexpected(CoreError::Damaged);
  return RecordEnvelopeView{*epoch, block.first<RECORD_KEY_BLOCK_BYTES>(), body};
}

Digest head_hash(IdView vault_id, uint64_t sequence, std::span<uint8_t const, 32> previous, IdView item_id,
                 uint64_t revision, std::span<uint8_t const> envelope) {
  std::array<uint8_t, HEAD_HASH_INPUT_BYTES> input{};
  Cursor c{input.data()};
  c.put(labels::HEAD);
  c.put(vault_id);
  c.u64(sequence);
  c.put(previous);
  c.put(item_id);
  c.u64(revision);
  c.put(sha256(envelope));
  return sha256(input);
}

std::array<uint8_t, HEAD_MESSAGE_BYTES> head_message(IdView vault_id, uint64_t sequence,
                                                     std::span<uint8_t const, 32> hash) {
  std::array<uint8_t, HEAD_MESSAGE_BYTES> message{};
  Cursor c{message.data()};
  c.put(labels::HEAD);
  c.byte(0);
  c.header(1, 16);
  c.put(vault_id);
  c.header(2, 8);
  c.u64(sequence);
  c.header(3, 32);
  c.put(hash);
  return message;
}

std::array<uint8_t, DEVICE_CERT_MESSAGE_BYTES> device_cert_message(IdView account_id, IdView device_id,
                                                                   std::span<uint8_t const, 32> device_public_key,
                                                                   uint16_t platform_code, uint64_t created) {
  std::array<uint8_t, DEVICE_CERT_MESSAGE_BYTES> message{};
  Cursor c{message.data()};
  c.put(labels::DEVICE_CERT);
  c.byte(0);
  c.put(account_id);
  c.put(device_id);
  c.put(device_public_key);
  c.u16(platform_code);
  c.u64(created);
  return message;
}

std::array<uint8_t, ACCOUNT_CERT_MESSAGE_BYTES> account_cert_message(
    IdView account_id, std::span<uint8_t const, 32> encryption_public_key,
    std::span<uint8_t const, 32> signing_public_key, uint64_t created, uint32_t certificate_sequence) {
  std::array<uint8_t, ACCOUNT_CERT_MESSAGE_BYTES> message{};
  Cursor c{message.data()};
  c.put(labels::ACCOUNT_CERT);
  c.byte(0);
  c.put(account_id);
  c.put(encryption_public_key);
  c.put(signing_public_key);
  c.u64(created);
  c.u32(certificate_sequence);
  return message;
}

std::expected<std::size_t, CoreError> request_sign_input(std::string_view method, std::string_view path,
                                                         int64_t time, std::span<uint8_t const> body,
                                                         std::span<uint8_t> out) {
  return request_sign_input_of_digest(method, path, time, sha256(body), out);
}

std::expected<std::size_t, CoreError> request_sign_input_of_digest(std::string_view method, std::string_view path,
                                                                   int64_t time, Digest const& body_digest,
                                                                   std::span<uint8_t> out) {
  // The magnitude as unsigned, so the most negative time has a magnitude too.
  uint64_t magnitude = time < 0 ? 0 - static_cast<uint64_t>(time) : static_cast<uint64_t>(time);
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t sign = time < 0 ? 1 : 0;
  std::size_t total = method.size() + path.size() + count + sign + 54;
  if (out.size() < total) return std::unexpected(CoreError::NoSpace);

  Cursor c{out.data()};
  c.put(labels::REQUEST);
  c.byte(0);
  c.put({reinterpret_cast<uint8_t const*>(method.data()), method.size()});
  c.byte(0);
  c.put({reinterpret_cast<uint8_t const*>(path.data()), path.size()});
  c.byte(0);
  if (sign) c.byte('-');
  while (count > 0) c.byte(static_cast<uint8_t>(digits[--count]));
  c.byte(0);
  c.put(body_digest);
  return total;
}

std::expected<std::size_t, CoreError> seal_device_label(platform::RandomSource const& random,
                                                        KeyView account_unlock_key, IdView account_id,
                                                        IdView device_id, std::string_view label,
                                                        std::span<uint8_t> out) {
  if (label.size() > MAX_DEVICE_LABEL) return std::unexpected(CoreError::NoSpace);
  crypto::Key key = crypto::hkdf32(account_id, account_unlock_key, std::span<uint8_t const>(labels::DEVICE_LABEL));
  std::span<uint8_t const> const ad[] = {labels::DEVICE_LABEL, account_id, device_id};
  return crypto::aead_seal(random, key.span(), ad,
                           {reinterpret_cast<uint8_t const*>(label.data()), label.size()}, out);
}

std::array<uint8_t, 32> ed25519_public_key(std::span<uint8_t const, 32> seed) {
  std::array<uint8_t, 32> public_key{};
  platform::SecretBuffer<crypto_sign_SECRETKEYBYTES> secret;
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  return public_key;
}

Ed25519Key ed25519_key(std::span<uint8_t const, 32> seed) {
  static_assert(crypto_sign_SECRETKEYBYTES == 64);
  std::array<uint8_t, 32> public_key{};
  Ed25519Key key;
  crypto_sign_seed_keypair(public_key.data(), key.secret.data(), seed.data());
  return key;
}

std::array<uint8_t, 64> ed25519_sign(Ed25519Key const& key, std::span<uint8_t const> message) {
  std::array<uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret.data());
  return signature;
}

std::array<uint8_t, 64> ed25519_sign(std::span<uint8_t const, 32> seed, std::span<uint8_t const> message) {
  return ed25519_sign(ed25519_key(seed), message);
}

bool ed25519_verify(std::span<uint8_t const> public_key, std::span<uint8_t const> message,
                    std::span<uint8_t const> signature) {
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

Digest sha256(std::span<uint8_t const> bytes) {
  Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

}  // namespace kelvane::sync
