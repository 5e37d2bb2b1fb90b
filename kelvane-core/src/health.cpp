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

namespace {

// The flags an item gives on its own: checked, weak and without a code. Reuse and the expiry
// are set apart.
void own_flags(item::Item const& item, HealthFlags& f) {
  f.checked = is_checked(item);
  f.weak = 0;
  f.no_code = 0;
  if (f.checked) {
    f.weak = password_strength(stored_bytes(item.password)) < 3;
    f.no_code = !item.website.empty() && !item.otp.has_value();
  }
}

void expiry_flags(item::Item const& item, int64_t now, HealthFlags& f) {
  f.expired = 0;
  f.expiring_soon = 0;
  if (auto expiry = item::expires_date(item)) {
    int64_t const days = date::days_between(*expiry, now);
    f.expired = days < 0;
    f.expiring_soon = days >= 0 && days <= EXPIRING_SOON_DAYS;
  }
}

HealthReport summary_of(std::span<HealthFlags const> flags) {
  HealthReport summary;
  for (HealthFlags const& f : flags) {
    summary.checked += f.checked;
    summary.weak += f.weak;
    summary.reused += f.reused;
    summary.no_code += f.no_code;
    summary.expiring += f.expired | f.expiring_soon;  // an expiry at most EXPIRING_SOON_DAYS away
  }
  return summary;
}

// The key's part of the HMAC is the same for every item: it is worked out once and copied.
struct KeyedHmac {
  crypto_auth_hmacsha256_state keyed;

  explicit KeyedHmac(std::span<uint8_t const, 32> health_key) {
    crypto_auth_hmacsha256_init(&keyed, health_key.data(), health_key.size());
  }
  ~KeyedHmac() { platform::secure_zero(&keyed, sizeof keyed); }
  KeyedHmac(KeyedHmac const&) = delete;
  KeyedHmac& operator=(KeyedHmac const&) = delete;

  // The item's digest when it is checked, else zeros (an unchecked item is never compared).
  void digest(item::Item const& item, bool checked, Digest& out) const {
    out = Digest{};
    if (!checked) return;
    crypto_auth_hmacsha256_state state = keyed;
    std::string_view const password = stored_bytes(item.password);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<unsigned char const*>(password.data()), password.size());
    crypto_auth_hmacsha256_final(&state, out.data());
    platform::secure_zero(&state, sizeof state);
  }
};

// Sets reused for the listed items by comparing every pair of them, with no sorting or hashing
// of the digests. digests[i] belongs to the item at rows[i].
void mark_among(std::span<std::size_t const> rows, std::span<Digest const> digests, std::span<HealthFlags> flags) {
  std::vector<Digest> packed(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) packed[i] = digests[rows[i]];
  std::vector<uint8_t> reused(rows.size(), 0);
  mark_reused(packed, reused);
  for (std::size_t i = 0; i < rows.size(); ++i) flags[rows[i]].reused = reused[i];
  platform::secure_zero(packed.data(), packed.size() * sizeof(Digest));
}

// Every flag of the first `count` items, each item's digest in digests[j] (zeros when it is
// not checked).
HealthReport check_all(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key,
                       std::span<Digest> digests, std::span<HealthFlags> flags, int64_t now) {
  KeyedHmac const hmac(health_key);
  std::vector<std::size_t> checked;
  for (std::size_t j = 0; j < items.size(); ++j) {
    flags[j] = HealthFlags{};
    own_flags(items[j], flags[j]);
    hmac.digest(items[j], flags[j].checked, digests[j]);
    if (flags[j].checked) checked.push_back(j);
    expiry_flags(items[j], now, flags[j]);
  }
  // Both items of an equal pair are reused.
  mark_among(checked, digests, flags);
  return summary_of(flags.first(items.size()));
}

// Past this many changed items, the whole check costs less than comparing each of them with
// every item one digest at a time.
constexpr std::size_t ITEMS_PER_RECHECKED_ROW = 16;

}  // namespace

HealthReport report(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key,
                    std::span<Digest> digest_scratch, std::span<HealthFlags> flags, int64_t now) {
  std::size_t const count = std::min({items.size(), digest_scratch.size(), flags.size()});
  HealthReport const summary = check_all(items.first(count), health_key, digest_scratch, flags, now);
  platform::secure_zero(digest_scratch.data(), count * sizeof(Digest));
  return summary;
}

KeptDigests::~KeptDigests() { clear(); }

void KeptDigests::clear() {
  platform::secure_zero(digests.data(), digests.capacity() * sizeof(Digest));
  digests.clear();
}

HealthReport report(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key, KeptDigests& kept,
                    std::span<HealthFlags> flags, int64_t now) {
  std::size_t const count = std::min(items.size(), flags.size());
  kept.clear();
  kept.digests.resize(count);
  return check_all(items.first(count), health_key, kept.digests, flags, now);
}

HealthReport recheck(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key, KeptDigests& kept,
                     std::span<HealthFlags> flags, std::span<std::size_t const> changed, int64_t now) {
  std::size_t const n = items.size();
  std::vector<std::size_t> rows;
  for (std::size_t row : changed)
    if (row < n) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (kept.digests.size() != n || flags.size() != n || rows.size() * ITEMS_PER_RECHECKED_ROW > n)
    return report(items, health_key, kept, flags, now);

  std::span<Digest> const digests(kept.digests);
  std::vector<uint8_t> is_changed(n, 0);
  for (std::size_t row : rows) is_changed[row] = 1;
  // An unchanged item that shares its password with another unchanged one was found reused by
  // the last check, and so was the other: such pairs lie among the items the last check
  // flagged, and only those are compared with each other again. The choice rests on the flags
  // the owner is shown, never on digests.
  std::vector<std::size_t> reused_before;
  for (std::size_t j = 0; j < n; ++j)
    if (!is_changed[j] && flags[j].reused) reused_before.push_back(j);
  for (std::size_t j = 0; j < n; ++j) flags[j].reused = 0;
  mark_among(reused_before, digests, flags);

  KeyedHmac const hmac(health_key);
  for (std::size_t row : rows) {
    own_flags(items[row], flags[row]);
    hmac.digest(items[row], flags[row].checked, digests[row]);
  }
  // Every pair that holds a changed item, each digest compared whole and without branching on
  // its bytes; an unchecked item's zeros are masked out by its flag.
  for (std::size_t row : rows) {
    uint8_t const mine = flags[row].checked;
    uint8_t any = 0;
    for (std::size_t j = 0; j < n; ++j) {
      uint8_t const same = static_cast<uint8_t>(same_digest(digests[row], digests[j]) & mine & flags[j].checked &
                                                static_cast<uint8_t>(j != row));
      any |= same;
      flags[j].reused |= same;
    }
    flags[row].reused |= any;
  }

  // The expiry is read against today, which may have moved since the last check.
  for (std::size_t j = 0; j < n; ++j) expiry_flags(items[j], now, flags[j]);
  return summary_of(flags);
}

bool same_inputs(item::Item const& a, item::Item const& b) {
  return a.kind == b.kind && stored_bytes(a.password) == stored_bytes(b.password) &&
         a.website.empty() == b.website.empty() && a.otp.has_value() == b.otp.has_value() &&
         stored_bytes(a.expires) == stored_bytes(b.expires);
}

}  // namespace kelvane::health
