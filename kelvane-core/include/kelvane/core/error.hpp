// The one-byte error kind of every fallible operation of the vault core, and the result of an
// operation that returns no value: success, or the kind of its failure.
#pragma once
#include <cstdint>
#include <expected>

namespace kelvane {

enum class [[nodiscard]] CoreError : uint8_t {
  DoesNotOpen = 0,        // authentication of sealed data failed, or it is shorter than nonce and tag
  Damaged = 1,
  NoSpace = 2,
  NoRandomness = 3,
  SecretKeyNotValid = 4,
  BadInput = 5,
  KeyDerivationFailed = 6,
};

using CoreStatus = std::expected<void, CoreError>;

// Success when the condition holds, else the given failure.
[[nodiscard]] inline CoreStatus status_if(bool holds, CoreError otherwise) {
  if (holds) return {};
  return std::unexpected(otherwise);
}

}  // namespace kelvane
