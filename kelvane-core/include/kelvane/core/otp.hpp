// Two-step codes: the parameters of a one-time-password generator, their record form, how a
// pasted setup key or otpauth:// link becomes parameters, and the codes themselves (HOTP of
// RFC 4226 over HMAC-SHA1, -SHA256 or -SHA512, and the time-based form of RFC 6238).
//
// The shared secret lives only in the fixed, wiped buffer of OtpParams; every work buffer that
// holds it or its text is wiped on every path. Nothing here advances the HOTP counter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::otp {

inline constexpr std::size_t MAX_SECRET = 64;
inline constexpr std::size_t MAX_ISSUER = 64;
inline constexpr std::size_t MAX_ACCOUNT = 128;
// The longest record form: a 64-byte secret, every number, a full issuer and account.
inline constexpr std::size_t MAX_ENCODED = 317;
// The most bytes one percent-decoded piece of a link may become.
inline constexpr std::size_t MAX_DECODED = 256;

enum class OtpAlgorithm : uint8_t { Sha1 = 1, Sha256 = 2, Sha512 = 3 };
enum class OtpKind : uint8_t { Totp = 1, Hotp = 2 };

// Plain data; copies are wiped when they go away, and wipe_params wipes on demand.
struct OtpParams {
  platform::SecretBuffer<MAX_SECRET> secret;
  uint8_t secret_length = 0;  // 1..64 in every parameter set this module hands out
  uint64_t counter = 0;       // the HOTP counter; kept for TOTP too
  FixedText<MAX_ISSUER> issuer;
  FixedText<MAX_ACCOUNT> account;
  uint16_t period = 30;  // TOTP step in seconds
  uint8_t digits = 6;    // 6..10
  OtpAlgorithm algorithm = OtpAlgorithm::Sha1;
  OtpKind kind = OtpKind::Totp;

  // A record built field by field elsewhere may carry a length past the buffer; the view never
  // reaches beyond it.
  std::span<uint8_t const> secret_bytes() const {
    return {secret.data(), secret_length <= MAX_SECRET ? secret_length : MAX_SECRET};
  }
};

// What the owner pasted into the two-step setup field: an otpauth:// link, or a bare base32
// setup key (which gets all the defaults). BadInput for text that is neither, NoSpace for a
// key of more than 64 bytes.
[[nodiscard]] std::expected<OtpParams, CoreError> parse_setup(std::string_view pasted);

// Reads an "otpauth://totp/..." or "otpauth://hotp/..." link (the scheme and type in any case).
// BadInput without a type, a "?" or a secret, for an unknown algorithm, digits outside 6..10,
// a period of 0 or an unreadable number; a broken percent escape ends the whole link.
[[nodiscard]] std::expected<OtpParams, CoreError> parse_otpauth(std::string_view link);

// Percent-decoding of one piece of a link into out ("+" stays "+"): the decoded text, which
// is a view into out; BadInput for a broken escape or a result that is not UTF-8, NoSpace
// for more than 256 bytes. On failure out is wiped.
[[nodiscard]] std::expected<std::string_view, CoreError> percent_decode(std::string_view text,
                                                          std::span<uint8_t, MAX_DECODED> out);

// The record form (TLV). decode_params: Damaged for a broken record, a missing or misplaced
// secret, or a number out of range; NoSpace for an issuer or account over its capacity.
// encode_params: the record's length, or NoSpace when out is too small (MAX_ENCODED always
// suffices).
[[nodiscard]] std::expected<OtpParams, CoreError> decode_params(std::span<uint8_t const> record);
[[nodiscard]] std::expected<std::size_t, CoreError> encode_params(OtpParams const& params, std::span<uint8_t> out);

// RFC 4226 HOTP: digits are clamped to 6..10; an algorithm other than SHA-1 or SHA-256 is
// taken as SHA-512. KeyDerivationFailed only when the hash library itself fails (it cannot
// for SHA-256 and SHA-512; OpenSSL's SHA-1 can when it is broken or out of memory).
[[nodiscard]] std::expected<uint32_t, CoreError> hotp(OtpAlgorithm algorithm, std::span<uint8_t const> secret,
                                        uint64_t counter, uint8_t digits);

// The code to show now: TOTP from the time (a time before 1970 counts as step 0), HOTP from
// the stored counter. now_ms is milliseconds since 1970.
[[nodiscard]] std::expected<uint32_t, CoreError> current_code(OtpParams const& params, int64_t now_ms);

// Milliseconds until the TOTP code changes: 1..period*1000, never 0 (a period of 0 counts as 1).
uint32_t ms_left(OtpParams const& params, int64_t now_ms);

// The code in exactly `digits` (clamped to 6..10) decimal digits with leading zeros, and after
// how many of them the interface puts a gap (digits / 2).
struct CodeText {
  FixedText<12> text;
  uint8_t group;
};
CodeText format_code(uint32_t code, uint8_t digits);

// Equal when both are absent, or both present with the same secret (compared in constant
// time) and the same algorithm, digits, kind, period, counter, issuer and account.
bool params_equal(std::optional<OtpParams> const& a, std::optional<OtpParams> const& b);
bool params_equal(OtpParams const& a, OtpParams const& b);

// Zeroes the secret, issuer and account.
void wipe_params(OtpParams& params);
void wipe_params(std::optional<OtpParams>& params);

}  // namespace kelvane::otp
