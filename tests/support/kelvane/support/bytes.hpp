// Filled ids and keys for tests: id_of(0xA1) is sixteen bytes of 0xA1.
#pragma once
#include <array>
#include <cstdint>

namespace kelvane::support {

inline std::array<uint8_t, 16> id_of(uint8_t b) {
  std::array<uint8_t, 16> id;
  id.fill(b);
  return id;
}

inline std::array<uint8_t, 32> key_of(uint8_t b) {
  std::array<uint8_t, 32> key;
  key.fill(b);
  return key;
}

}  // namespace kelvane::support
