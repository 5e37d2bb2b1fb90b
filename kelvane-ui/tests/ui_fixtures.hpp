// What the interface tests share: an item source over a list of items, items of each kind,
// a fresh record, and checks that a text's bytes are all zero.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "kelvane/core/item.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui::testing {

inline constexpr uint64_t NOW_MS = 1'780'000'000'000;  // 2026-05-28
inline constexpr Id VAULT = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The items in the order the source gives them.
struct Items {
  std::vector<item::Item> list;

  host::ItemSource source() const {
    return host::ItemSource{
        [](void const* c) { return static_cast<Items const*>(c)->list.size(); },
        [](void const* c, std::size_t i) -> item::Item const& { return static_cast<Items const*>(c)->list[i]; },
        [](void const*, std::size_t) { return health::HealthFlags{}; },
        [](void const*) { return health::HealthReport{}; },
        this};
  }
};

inline item::Item make_item(item::ItemKind kind, std::string_view title, uint8_t seed = 1) {
  support::DeterministicRandom random(seed);
  auto made = item::new_item(random.source(), VAULT, kind, 1'780'000'000);
  EXPECT_TRUE(made.has_value());
  made->title.set(title);
  return *made;
}

// A base32 setup key that reads as two-step data.
inline constexpr std::string_view SETUP_KEY = "JBSWY3DPEHPK3PXP";

inline void give_otp(item::Item& item, std::string_view account = "owner@example.com") {
  auto params = otp::parse_setup(SETUP_KEY);
  ASSERT_TRUE(params.has_value());
  params->account.set(account);
  item.otp = *params;
}

// The record as the desktop program builds it, on the main window of an unlocked vault.
inline std::unique_ptr<Ui> main_window() {
  auto ui = Ui::make(Screen::Unlock, Prefs{}, NOW_MS);
  ui->unlocked(VAULT);
  return ui;
}

template <std::size_t N>
bool all_zero(FixedText<N> const& text) {
  return text.length == 0 && std::all_of(std::begin(text.bytes), std::end(text.bytes), [](uint8_t b) { return b == 0; });
}

// Zero bytes from the text's end to its capacity: a replaced text leaves nothing behind.
template <std::size_t N>
bool tail_zero(FixedText<N> const& text) {
  return std::all_of(text.bytes + text.size(), text.bytes + N, [](uint8_t b) { return b == 0; });
}

// Whether the bytes of a whole object hold a marker anywhere.
template <class T>
bool holds(T const& object, std::string_view marker) {
  auto const* bytes = reinterpret_cast<char const*>(&object);
  return std::string_view(bytes, sizeof(T)).find(marker) != std::string_view::npos;
}

}  // namespace kelvane::ui::testing
