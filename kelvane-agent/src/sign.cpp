#include "kelvane/agent/sign.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "kelvane/core/hex.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/core/text.hpp"

namespace kelvane::sign {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr std::size_t SHORT_ID_BYTES = 12;

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::string hex_lower(std::span<uint8_t const> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(HEX_DIGITS[b >> 4]);
    out.push_back(HEX_DIGITS[b & 15]);
  }
  return out;
}

bool hex_decode(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != out.size() * 2) {
    platform::secure_zero(out);
    return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = text::hex_value(text[2 * i]);
    int low = text::hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      platform::secure_zero(out);
      return false;
    }
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string short_id(std::string_view text) {
  return std::string(text.substr(0, text::cut_at_char_boundary(text, SHORT_ID_BYTES)));
}

std::vector<uint8_t> call_message(std::string_view body) {
  std::vector<uint8_t> message(CALL_SIGNING_LABEL.size() + body.size());
  std::copy(body.begin(), body.end(), std::copy(CALL_SIGNING_LABEL.begin(), CALL_SIGNING_LABEL.end(), message.begin()));
  return message;
}

std::string_view draw_fault_text(DrawFault fault) {
  switch (fault) {
    case DrawFault::NoRandomness: return NO_RANDOMNESS;
  }
  return NO_RANDOMNESS;
}

std::expected<SigningKey, DrawFault> new_signing_key(platform::RandomSource const& random) {
  platform::SecretBuffer<SEED_BYTES> seed;
  if (!platform::random_fill(random, seed.span())) return std::unexpected(DrawFault::NoRandomness);
  return *signing_key_from_seed(seed.span());
}

std::optional<SigningKey> signing_key_from_seed(std::span<uint8_t const> seed) {
  if (seed.size() != SEED_BYTES) return std::nullopt;
  SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed.bytes);
  key.public_key = sync::ed25519_public_key(key.seed.span());
  return key;
}

std::string public_key_hex(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key) { return hex_lower(public_key); }

std::string public_key_hex(SigningKey const& key) { return hex_lower(key.public_key); }

std::string sign_call(SigningKey const& key, std::string_view body) {
  return hex_lower(sync::ed25519_sign(key.seed.span(), call_message(body)));
}

std::vector<uint8_t> verify_statement(std::string_view client, std::string_view nonce, std::string_view method,
                                      int64_t time) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, time);
  static_cast<void>(error);  // 24 characters hold every 64-bit value
  std::vector<uint8_t> statement(VERIFY_LABEL.begin(), VERIFY_LABEL.end());
  statement.reserve(VERIFY_LABEL.size() + client.size() + nonce.size() + method.size() + 3 + (end - digits));
  for (std::string_view part : {client, nonce, method}) {
    append(statement, part);
    statement.push_back(0);
  }
  append(statement, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  return statement;
}

std::string sign_statement(SigningKey const& key, std::string_view client, std::string_view nonce,
                           std::string_view method, int64_t time) {
  return hex_lower(sync::ed25519_sign(key.seed.span(), verify_statement(client, nonce, method, time)));
}

}  // namespace kelvane::sign
