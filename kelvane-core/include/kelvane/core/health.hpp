// Password strength and the vault's health check: weak, reused and expiring credentials and
// sign-ins without a two-step code. Pure functions; the caller passes the time and the health
// key, and holds the flags and the summary (they are never stored).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kelvane/core/item.hpp"

namespace kelvane::health {

// Days ahead within which an expiry counts as soon.
inline constexpr int64_t EXPIRING_SOON_DAYS = 14;

// One item's flags, each 0 or 1.
struct HealthFlags {
  uint8_t checked = 0;        // a sign-in with a password
  uint8_t weak = 0;           // checked, and its strength is below 3
  uint8_t reused = 0;         // checked, and another checked item has the same password
  uint8_t no_code = 0;        // checked, with a website and without two-step parameters
  uint8_t expiring_soon = 0;  // the expiry date is today or within EXPIRING_SOON_DAYS
  uint8_t expired = 0;        // the expiry date has passed

  friend bool operator==(HealthFlags const&, HealthFlags const&) = default;
};
static_assert(sizeof(HealthFlags) == 6);

// The summary over all items.
struct HealthReport {
  uint64_t checked = 0;
  uint64_t weak = 0;
  uint64_t reused = 0;
  uint64_t no_code = 0;
  uint64_t expiring = 0;  // expired or at most EXPIRING_SOON_DAYS away

  friend bool operator==(HealthReport const&, HealthReport const&) = default;
};
static_assert(sizeof(HealthReport) == 40);

using Digest = std::array<uint8_t, 32>;

// A score of 0 (lowest) to 4 (highest) from the classes of characters present, the length
// (runs of repeated or neighbouring characters count little) and a short list of common
// passwords. Bytes of non-ASCII characters count as "other".
uint8_t password_strength(std::string_view password);

// HMAC-SHA256 of the password under the health key, so that reuse can be found without
// keeping passwords side by side.
void health_digest(std::span<uint8_t const, 32> health_key, std::string_view password,
                   std::span<uint8_t, 32> digest);

// 1 when the digests are equal, else 0. Every byte of both is looked at and nothing branches
// on them, so the time taken tells nothing about where two digests differ.
uint8_t same_digest(Digest const& a, Digest const& b);

// The units the reuse comparison can run on; each gives the same answer, the vector ones
// several digests per step.
enum class CompareUnit : uint8_t { Portable, Avx2, Avx512 };
bool compare_unit_available(CompareUnit unit);
CompareUnit best_compare_unit();

// Compares every digest with every later one, whole digests in constant time (the time depends
// only on the number of digests), and sets reused[i] to 1 for each digest equal to another.
// Flags already set stay set. A unit this processor lacks runs as Portable.
void mark_reused(std::span<Digest const> digests, std::span<uint8_t> reused, CompareUnit unit = best_compare_unit());

// Fills the flags of the items in their order and returns the summary. Works on the first
// min(items, digest_scratch, flags) entries; the scratch is wiped before it returns. Reuse is
// found by comparing every checked item's digest with every other's in constant time, so the
// cost grows with the square of the number of sign-ins.
HealthReport report(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key,
                    std::span<Digest> digest_scratch, std::span<HealthFlags> flags, int64_t now);

// Each item's digest as the last check found it (zeros for an item that is not checked), kept
// by the open vault between checks so that a change of a few items hashes and compares only
// what involves them. The passwords they come from are held beside them; they are wiped all
// the same when replaced or dropped.
struct KeptDigests {
  std::vector<Digest> digests;

  KeptDigests() = default;
  KeptDigests(KeptDigests const&) = delete;
  KeptDigests& operator=(KeptDigests const&) = delete;
  ~KeptDigests();
  void clear();
};

// report() that keeps each item's digest in `kept` for recheck() instead of wiping it. Works on
// the first min(items, flags) entries.
HealthReport report(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key, KeptDigests& kept,
                    std::span<HealthFlags> flags, int64_t now);

// The answer report() gives, after the items at the positions `changed` were replaced in place
// and no other item changed or moved: `kept` and `flags` hold what the last check gave the
// items before. Only pairs that hold a changed item are compared, and the pairs among the
// items the last check found reused; the expiry of every item is read again. Runs the whole
// check when `kept` or `flags` do not match the items or so many changed that it costs less.
HealthReport recheck(std::span<item::Item const> items, std::span<uint8_t const, 32> health_key, KeptDigests& kept,
                     std::span<HealthFlags> flags, std::span<std::size_t const> changed, int64_t now);

// True when report() reads the same of both versions of an item (its kind, password, website,
// two-step parameters and expiry), so that swapping one for the other changes no flag.
bool same_inputs(item::Item const& a, item::Item const& b);

}  // namespace kelvane::health
