// The one id of the whole system: 16 random bytes naming an account, a vault, an item, a field
// or a device. As text it is 26 Crockford base32 characters (b32::encode_id).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane {

inline constexpr std::size_t ID_BYTES = 16;

using Id = std::array<uint8_t, ID_BYTES>;
// An id borrowed from a record or a buffer without copying it.
using IdView = std::span<uint8_t const, ID_BYTES>;

}  // namespace kelvane
