#include "kelvane/core/secret_key.hpp"

#include <array>

#include <sodium.h>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"

namespace kelvane::crypto {

using platform::secure_zero;

namespace {

constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t SIGNIFICANT = 30;  // "C", "1", 26 data characters, 2 check characters

// The Crockford value of an upper-case character, reading I and L as 1 and O as 0; -1 for
// anything else (U included).
int crockford_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == 'I' || c == 'L') return 1;
  if (c == 'O') return 0;
  for (int v = 10; v < 32; ++v)
    if (ALPHABET[v] == c) return v;
  return -1;
}

// The two check values (0-31 each): the first 10 bits of SHA-256(check label || key).
std::array<uint8_t, 2> check_values(std::span<uint8_t const, SECRET_KEY_BYTES> key) {
  crypto_hash_sha256_state state;
  platform::SecretBuffer<crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, labels::SECRET_KEY_CHECK.data(), labels::SECRET_KEY_CHECK.size());
  crypto_hash_sha256_update(&state, key.data(), key.size());
  crypto_hash_sha256_final(&state, digest.data());
  secure_zero(&state, sizeof state);
  uint8_t const* d = digest.data();
  return {static_cast<uint8_t>(d[0] >> 3), static_cast<uint8_t>((d[0] & 7) << 2 | d[1] >> 6)};
}

}  // namespace

std::expected<SecretKey, CoreError> new_secret_key(platform::RandomSource const& random) {
  SecretKey key;
  if (!platform::random_fill(random, key.span())) return std::unexpected(CoreError::NoRandomness);
  return key;
}

SecretKeyText format_secret_key(std::span<uint8_t const, SECRET_KEY_BYTES> secret_key) {
  b32::IdText data = b32::encode_id(secret_key);
  auto const check = check_values(secret_key);

  platform::SecretBuffer<SECRET_KEY_TEXT_BYTES> text;
  char* out = reinterpret_cast<char*>(text.data());
  std::size_t n = 0;
  out[n++] = 'C';
  out[n++] = '1';
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 5 == 0 && i < 25) out[n++] = '-';  // groups of 5, 5, 5, 5 and 6
    char c = data[i];
    out[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[n++] = '-';
  out[n++] = ALPHABET[check[0]];
  out[n++] = ALPHABET[check[1]];
  secure_zero(data.data(), data.size());

  SecretKeyText result;
  result.set(std::string_view(out, n));
  return result;
}

std::expected<SecretKey, CoreError> parse_secret_key(std::string_view text) {
  auto const invalid = std::unexpected(CoreError::SecretKeyNotValid);
  platform::SecretBuffer<SIGNIFICANT> significant;
  char* s = reinterpret_cast<char*>(significant.data());
  std::size_t n = 0;
  for (char c : text) {
    if (c == '\t' || c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool const allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'U');
    if (!allowed || n == SIGNIFICANT) return invalid;
    s[n++] = c;
  }
  if (n != SIGNIFICANT || s[0] != 'C' || crockford_value(s[1]) != 1) return invalid;

  SecretKey key;
  if (!b32::decode_id(std::string_view(s + 2, 26), key.span())) return invalid;
  auto const check = check_values(key.span());
  if (crockford_value(s[28]) != check[0] || crockford_value(s[29]) != check[1]) return invalid;
  return key;
}

std::expected<SecretKey, CoreError> parse_secret_key_strict(std::string_view text) {
  if (text.size() != SECRET_KEY_TEXT_BYTES) return std::unexpected(CoreError::SecretKeyNotValid);
  auto key = parse_secret_key(text);
  if (!key) return key;
  SecretKeyText const canonical = format_secret_key(key->span());
  std::span<uint8_t const> const typed(reinterpret_cast<uint8_t const*>(text.data()), text.size());
  if (!ct_eq(canonical.raw(), typed)) return std::unexpected(CoreError::SecretKeyNotValid);
  return key;
}

}  // namespace kelvane::crypto
