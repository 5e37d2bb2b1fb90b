#include "kelvane/core/health.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kelvane/core/date.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::health {

namespace {

constexpr std::string_view COMMON_PASSWORDS[] = {
    "password", "123456",   "qwerty",   "letmein", "welcome", "admin",  "iloveyou", "monkey",
    "dragon",   "football", "baseball", "master",  "login",   "abc123", "111111",   "sunshine",
};

// A common word with at most four characters around it is as good as the word itself.
constexpr std::size_t COMMON_WORD_SLACK = 4;

bool is_common_password(std::string_view password) {
  for (std::string_view word : COMMON_PASSWORDS) {
    if (password.size() < word.size() || password.size() > word.size() + COMMON_WORD_SLACK) continue;
    if (text::contains_ignore_case(password, word)) return true;
  }
  return false;
}

// Bits per character in eighths of a bit: 8 x log2 of the pool size, rounded.
uint64_t eighth_bits_per_character(std::string_view password) {
  bool lower = false, upper = false, digit = false, other = false;
  for (char ch : password) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 'a' && b <= 'z') lower = true;
    else if (b >= 'A' && b <= 'Z') upper = true;
    else if (b >= '0' && b <= '9') digit = true;
    else other = true;
  }
  unsigned pool = 26 * lower + 26 * upper + 10 * digit + 33 * other;
  if (pool < 11) return 27;
  if (pool < 27) return 38;
  if (pool < 37) return 41;
  if (pool < 63) return 48;
  if (pool < 73) return 49;
  return 52;
}

// The length in eighths of a character: a byte that repeats its predecessor or is its
// neighbour in value adds a quarter of a character, any other byte a whole one.
uint64_t eighth_length(std::string_view password) {
  uint64_t weight = 8;
  for (std::size_t i = 1; i < password.size(); ++i) {
    int step = static_cast<uint8_t>(password[i]) - static_cast<uint8_t>(password[i - 1]);
    weight += (step >= -1 && step <= 1) ? 2 : 8;
  }
  return weight;
}

bool is_checked(item::Item const& item) {
  return item.kind == item::ItemKind::SignIn && !item.password.empty();
}

// The stored bytes, also where they are not valid UTF-8 (as_str would read those as empty,
// and every such password would look like every other).
template <std::size_t N>
std::string_view stored_bytes(FixedText<N> const& text) {
  return {reinterpret_cast<char const*>(text.bytes), text.size()};
}

}  // namespace

uint8_t password_strength(std::string_view password) {
  if (password.empty() || is_common_password(password)) return 0;
  uint64_t const strength = eighth_bits_per_character(password) * eighth_length(password);  // 1/64 bits
  if (strength < 1792) return 0;  // 28 bits
  if (strength < 2304) return 1;  // 36 bits
  if (strength < 3840) return 2;  // 60 bits
  if (strength < 5120) return 3;  // 80 bits
  return 4;
}

void health_digest(std::span<uint8_t const, 32> health_key, std::string_view password,
                   std::span<uint8_t, 32> digest) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, health_key.data(), health_key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<unsigned char const*>(password.data()), password.size());
  crypto_auth_hmacsha256_final(&state, digest.data());
  platform::secure_zero(&state, sizeof state);
}

uint8_t same_digest(Digest const& a, Digest const& b) {
  uint64_t difference = 0;
  for (std::size_t i = 0; i < a.size(); i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    difference |= x ^ y;
    __asm__ volatile("" : "+r"(difference));  // no early exit once a difference is seen
  }
  return static_cast<uint8_t>(1 ^ ((difference | (0 - difference)) >> 63));
}

HealthReport report(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key,
                    std::span<Digest> digest_scratch, std::span<HealthFlags> flags, int64_t now) {
  std::size_t const count = std::min({items.size(), digest_scratch.size(), flags.size()});
  // Only checked items take part in the comparison: their digests are packed at the front of
  // the scratch, in item order.
  // The key's part of the HMAC is the same for every item: it is worked out once and copied.
  crypto_auth_hmacsha256_state keyed;
  crypto_auth_hmacsha256_init(&keyed, health_key.data(), health_key.size());
  std::size_t checked = 0;
  for (std::size_t j = 0; j < count; ++j) {
    flags[j] = HealthFlags{};
    flags[j].checked = is_checked(items[j]);
    if (!flags[j].checked) continue;
    crypto_auth_hmacsha256_state state = keyed;
    std::string_view const password = stored_bytes(items[j].password);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<unsigned char const*>(password.data()), password.size());
    crypto_auth_hmacsha256_final(&state, digest_scratch[checked++].data());
    platform::secure_zero(&state, sizeof state);
  }
  platform::secure_zero(&keyed, sizeof keyed);

  // Every pair of checked items, with no sorting or hashing of the digests: both items of an
  // equal pair are reused.
  std::vector<uint8_t> reused(checked, 0);
  mark_reused(digest_scratch.first(checked), reused);
  for (std::size_t j = 0, c = 0; j < count; ++j)
    if (flags[j].checked) flags[j].reused = reused[c++];

  HealthReport summary;
  for (std::size_t j = 0; j < count; ++j) {
    item::Item const& item = items[j];
    HealthFlags& f = flags[j];
    if (f.checked) {
      f.weak = password_strength(stored_bytes(item.password)) < 3;
      f.no_code = !item.website.empty() && !item.otp.has_value();
    }
    if (auto expiry = item::expires_date(item)) {
      int64_t days = date::days_between(*expiry, now);
      f.expired = days < 0;
      f.expiring_soon = days >= 0 && days <= EXPIRING_SOON_DAYS;
      summary.expiring += days <= EXPIRING_SOON_DAYS;
    }
    summary.checked += f.checked;
    summary.weak += f.weak;
    summary.reused += f.reused;
    summary.no_code += f.no_code;
  }

  platform::secure_zero(digest_scratch.data(), count * sizeof(Digest));
  return summary;
}

bool same_inputs(item::Item const& a, item::Item const& b) {
  return a.kind == b.kind && stored_bytes(a.password) == stored_bytes(b.password) &&
         a.website.empty() == b.website.empty() && a.otp.has_value() == b.otp.has_value() &&
         stored_bytes(a.expires) == stored_bytes(b.expires);
}

}  // namespace kelvane::health
