// The one-byte error kind of every fallible operation of the vault core. An operation that
// returns no value reports success as Ok (7) in the same byte.
#pragma once
#include <cstdint>

namespace kelvane {

enum class [[nodiscard]] CoreError : uint8_t {
  DoesNotOpen = 0,        // authentication of sealed data failed, or it is shorter than nonce and tag
  Damaged = 1,
  NoSpace = 2,
  NoRandomness = 3,
  SecretKeyNotValid = 4,
  BadInput = 5,
  KeyDerivationFailed = 6,
  Ok = 7,
};

}  // namespace kelvane
