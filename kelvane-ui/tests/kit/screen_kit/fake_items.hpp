// A small vault for screen tests and snapshots: a handful of varied items (every kind, two-step
// data, extra fields, a long title, letters beyond ASCII, an expiry), all with made-up secrets,
// behind the same ItemSource the desktop program hands the interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvane/core/health.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/records/item_source.hpp"

namespace kelvane::view::testing {

// The time every screen test draws at: 28 May 2026, 10:13:20 UTC.
inline constexpr uint64_t NOW_MS = 1'780'000'000'000;
inline constexpr int64_t NOW_S = static_cast<int64_t>(NOW_MS / 1000);
inline constexpr Id VAULT_ID = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct FakeItems {
  std::vector<item::Item> list;
  std::vector<health::HealthFlags> flags;  // one per item; zero when shorter
  health::HealthReport summary{};

  // The sample vault (see fake_items.cpp for what each item shows).
  static FakeItems sample();
  // The sample vault repeated to n items, each with its own id and a title ending in its index.
  static FakeItems sample_repeated(std::size_t n);
  // No items: the locked state.
  static FakeItems none() { return FakeItems{}; }

  host::ItemSource source() const;
  item::Item const& operator[](std::size_t i) const { return list[i]; }
  // The first item with this title; null when there is none.
  item::Item const* titled(std::string_view title) const;
};

// Indexes into FakeItems::sample().
enum SampleItem : std::size_t {
  MAIL = 0,       // sign-in with user name, password, website, domain, two-step data and a note with code
  GATEWAY = 1,    // API key that AI agents may use, for two hosts
  BANK = 2,       // two-step code item
  ROUTER = 3,     // private note of several paragraphs
  PORTAL = 4,     // sign-in with a long title beyond ASCII, expiring in 10 days, two extra fields
  SAMPLE_COUNT = 5,
};

// A new item of a kind, with its ids from a fixed seed.
item::Item make_item(item::ItemKind kind, std::string_view title, uint8_t seed);

}  // namespace kelvane::view::testing
