// A signing key kept on disk: the identity key of the desktop and the client keys of the
// console programs are stored as their 32-byte seeds sealed for the signed-in user.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/data_protection.hpp"

namespace kelvane::sign {

// The identity key (or a console program's client key) as the broker keeps it: its seed
// sealed with dpapi_protect.
[[nodiscard]] std::expected<std::vector<uint8_t>, platform::DpFailure> protect_signing_key(SigningKey const& key);

// Opens a sealed seed. A blob that opens but does not hold exactly 32 bytes counts as
// DoesNotOpen.
[[nodiscard]] std::expected<SigningKey, platform::DpFailure> unprotect_signing_key(std::span<uint8_t const> sealed);

}  // namespace kelvane::sign
