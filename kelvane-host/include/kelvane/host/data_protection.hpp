// The Secret Key sealed to the signed-in user, with the account id as entropy so that a blob
// copied into another account's vault folder does not open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kelvane/platform/data_protection.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host {

// What a blob opened to. Its length is whatever was sealed; the caller checks it.
struct OpenedSecret {
  static constexpr std::size_t CAPACITY = 64;
  platform::SecretBuffer<CAPACITY> bytes;
  std::size_t size = 0;

  std::span<uint8_t const> view() const { return {bytes.data(), size}; }
};

[[nodiscard]] std::expected<std::vector<uint8_t>, platform::DpFailure> dpapi_seal(std::span<uint8_t const, 16> secret,
                                                                    std::span<uint8_t const, 16> entropy);

// A blob whose plaintext is longer than OpenedSecret::CAPACITY fails (NoSpace).
[[nodiscard]] std::expected<OpenedSecret, platform::DpFailure> dpapi_open(std::span<uint8_t const> blob,
                                                            std::span<uint8_t const, 16> entropy);

}  // namespace kelvane::host
