// Password strength and the vault's health check: weak, reused and expiring credentials and
// sign-ins without a two-step code. Pure functions; the caller passes the time and the health
// key, and holds the flags and the summary (they are never stored).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvane::health {

// A score of 0 (lowest) to 4 (highest) from the classes of characters present, the length
// (runs of repeated or neighbouring characters count little) and a short list of common
// passwords. Bytes of non-ASCII characters count as "other".
uint8_t password_strength(std::string_view password);

// HMAC-SHA256 of the password under the health key, so that reuse can be found without
// keeping passwords side by side.
void health_digest(std::span<uint8_t const, 32> health_key, std::string_view password,
                   std::span<uint8_t, 32> digest);

}  // namespace kelvane::health
