// The Secret Key: 16 random bytes made once per account, mixed with the password into the
// account keys. People copy it by hand, so its text carries a version mark and two check
// characters: "C1-XXXXX-XXXXX-XXXXX-XXXXX-XXXXXX-KK" in Crockford base32, upper case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::crypto {

inline constexpr std::size_t SECRET_KEY_BYTES = 16;
inline constexpr std::size_t SECRET_KEY_TEXT_BYTES = 36;

using SecretKey = platform::SecretBuffer<SECRET_KEY_BYTES>;
// Room for the 36 characters with the capacity the screens hold it in.
using SecretKeyText = FixedText<40>;

// 16 bytes from the random source; NoRandomness when it fails.
[[nodiscard]] std::expected<SecretKey, CoreError> new_secret_key(platform::RandomSource const& random);

// "C1-" then the 26 base32 characters in groups of 5, 5, 5, 5 and 6, then "-" and the two
// check characters: the first 10 bits of SHA-256(check label || the 16 bytes).
SecretKeyText format_secret_key(std::span<uint8_t const, SECRET_KEY_BYTES> secret_key);

// Reads a Secret Key as people type it: tabs, spaces and dashes anywhere are skipped, either
// case, I and L read as 1 and O as 0 (also in the "C1" mark and the check characters). Every
// failure, the check characters included, is SecretKeyNotValid.
[[nodiscard]] std::expected<SecretKey, CoreError> parse_secret_key(std::string_view text);

// Accepts only the exact text format_secret_key writes (36 characters, upper case, the dashes
// in place, no look-alikes), for places that must hold the canonical form. SecretKeyNotValid
// otherwise.
[[nodiscard]] std::expected<SecretKey, CoreError> parse_secret_key_strict(std::string_view text);

}  // namespace kelvane::crypto
