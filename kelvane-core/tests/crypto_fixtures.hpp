// Helpers shared by the crypto tests: small fixed keys and ids, hex vectors and the
// low-order X25519 points.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/support/hex.hpp"

namespace kelvane::support {

using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, 16>;

inline std::span<uint8_t const> bytes_of(std::string_view s) {
  return {reinterpret_cast<uint8_t const*>(s.data()), s.size()};
}

inline std::array<uint8_t, 32> key32(uint8_t fill) {
  std::array<uint8_t, 32> k;
  k.fill(fill);
  return k;
}

inline Id id16(uint8_t fill) {
  Id id;
  id.fill(fill);
  return id;
}

template <std::size_t N>
inline std::array<uint8_t, N> array_from_hex(std::string_view hex) {
  Bytes b = from_hex(hex);
  std::array<uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

inline bool all_zero(std::span<uint8_t const> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

inline std::string hex_of(crypto::Key const& key) { return to_hex(key.span()); }


// Points of small order: every clamped scalar maps them to zero.
inline std::array<std::array<uint8_t, 32>, 3> low_order_points() {
  return {std::array<uint8_t, 32>{},  // 0
          array_from_hex<32>("0100000000000000000000000000000000000000000000000000000000000000"),  // 1
          array_from_hex<32>("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")}; // order 8
}

}  // namespace kelvane::support
