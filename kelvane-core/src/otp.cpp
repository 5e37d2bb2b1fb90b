#include "kelvane/core/otp.hpp"

#include <cstring>
#include <limits>

// The SHA-1 block functions are marked deprecated in OpenSSL 3 in favour of EVP contexts, which
// are allocated on the heap; a context on the stack is what a code computed per frame needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sodium.h>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/core/hex.hpp"

// Sections: hashing and codes; the record form; setup keys and links; equality and wiping.

namespace kelvane::otp {

namespace {

// Record tags.
constexpr uint16_t TAG_SECRET = 1;
constexpr uint16_t TAG_ALGORITHM = 2;
constexpr uint16_t TAG_DIGITS = 3;
constexpr uint16_t TAG_PERIOD = 4;
constexpr uint16_t TAG_KIND = 5;
constexpr uint16_t TAG_COUNTER = 6;
constexpr uint16_t TAG_ISSUER = 7;
constexpr uint16_t TAG_ACCOUNT = 8;
constexpr uint16_t FIRST_SKIPPED_TAG = 0x8000;

constexpr uint8_t MIN_DIGITS = 6;
constexpr uint8_t MAX_DIGITS = 10;

constexpr std::string_view SCHEME = "otpauth://";

uint8_t clamp_digits(uint8_t digits) {
  return digits < MIN_DIGITS ? MIN_DIGITS : (digits > MAX_DIGITS ? MAX_DIGITS : digits);
}

uint64_t power_of_ten(uint8_t exponent) {
  uint64_t p = 1;
  for (uint8_t i = 0; i < exponent; ++i) p *= 10;
  return p;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

using text::equals_ascii_ignore_case;

// An unsigned decimal with an optional leading "+", at most `max`; none for anything else.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
      return std::nullopt;
  }
  if (value > max) return std::nullopt;
  return value;
}

// ---- hashing ----

// HMAC-SHA1 (RFC 2104) over SHA-1 contexts on the stack: OpenSSL's one-shot HMAC allocates a
// context on every call, and the interface computes a code for every frame that shows one. The
// digest's length, or 0 when the hash library failed. Every intermediate is wiped.
std::size_t hmac_sha1(std::span<uint8_t const> key, std::span<uint8_t const> message, std::span<uint8_t, 64> digest) {
  constexpr std::size_t BLOCK = 64;
  uint8_t block[BLOCK] = {};
  uint8_t pad[BLOCK];
  uint8_t inner[SHA_DIGEST_LENGTH];
  SHA_CTX context;
  bool ok = true;
  if (key.size() > BLOCK) {
    ok = SHA1_Init(&context) == 1 && SHA1_Update(&context, key.data(), key.size()) == 1 &&
         SHA1_Final(block, &context) == 1;
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  for (std::size_t i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ 0x36;
  ok = ok && SHA1_Init(&context) == 1 && SHA1_Update(&context, pad, BLOCK) == 1 &&
       SHA1_Update(&context, message.data(), message.size()) == 1 && SHA1_Final(inner, &context) == 1;
  for (std::size_t i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ 0x5C;
  ok = ok && SHA1_Init(&context) == 1 && SHA1_Update(&context, pad, BLOCK) == 1 &&
       SHA1_Update(&context, inner, sizeof inner) == 1 && SHA1_Final(digest.data(), &context) == 1;
  sodium_memzero(block, sizeof block);
  sodium_memzero(pad, sizeof pad);
  sodium_memzero(inner, sizeof inner);
  sodium_memzero(&context, sizeof context);
  return ok ? SHA_DIGEST_LENGTH : 0;
}

// The HMAC of the 8-byte counter; the digest's length, or 0 when the hash library failed.
std::size_t hmac_counter(OtpAlgorithm algorithm, std::span<uint8_t const> key,
                         std::span<uint8_t const, 8> message, std::span<uint8_t, 64> digest) {
  // An empty key is valid HMAC; the hash functions want a pointer even then.
  static constexpr uint8_t no_key = 0;
  uint8_t const* key_bytes = key.empty() ? &no_key : key.data();
  switch (algorithm) {
    case OtpAlgorithm::Sha1:
      return hmac_sha1(key, message, digest);
    case OtpAlgorithm::Sha256: {
      crypto_auth_hmacsha256_state state;
      crypto_auth_hmacsha256_init(&state, key_bytes, key.size());
      crypto_auth_hmacsha256_update(&state, message.data(), message.size());
      crypto_auth_hmacsha256_final(&state, digest.data());
      sodium_memzero(&state, sizeof state);
      return crypto_auth_hmacsha256_BYTES;
    }
    default: {
      crypto_auth_hmacsha512_state state;
      crypto_auth_hmacsha512_init(&state, key_bytes, key.size());
      crypto_auth_hmacsha512_update(&state, message.data(), message.size());
      crypto_auth_hmacsha512_final(&state, digest.data());
      sodium_memzero(&state, sizeof state);
      return crypto_auth_hmacsha512_BYTES;
    }
  }
}

// ---- setup keys and links ----

// Decodes a base32 setup key and makes it the secret, wiping the one it replaces.
[[nodiscard]] CoreStatus take_secret(std::string_view key_text, OtpParams& params) {
  platform::SecretBuffer<MAX_SECRET> decoded;
  auto length = b32::decode_rfc4648(key_text, decoded.span());
  if (!length) return std::unexpected(length.error());
  if (*length == 0) return std::unexpected(CoreError::BadInput);
  params.secret = decoded;
  params.secret_length = static_cast<uint8_t>(*length);
  return {};
}

// The label "Issuer:account" (or just "account"), already percent-decoded.
void take_label(std::string_view label, OtpParams& params) {
  std::size_t colon = label.find(':');
  if (colon == std::string_view::npos) {
    params.account.set(text::trim_white_space(label));
    return;
  }
  params.issuer.set(text::trim_white_space(label.substr(0, colon)));
  params.account.set(text::trim_white_space(label.substr(colon + 1)));
}

// One "key=value" piece of the link's parameters. The value is decoded before the key is
// looked at, so a broken escape ends the link even under a key nobody reads.
[[nodiscard]] CoreStatus take_parameter(std::string_view piece, OtpParams& params, bool& have_secret) {
  std::size_t equals = piece.find('=');
  if (equals == std::string_view::npos) return {};
  std::string_view key = piece.substr(0, equals);
  // The value may be the secret's text.
  platform::SecretBuffer<MAX_DECODED> buffer;
  auto value = percent_decode(piece.substr(equals + 1), buffer.span());
  if (!value) return std::unexpected(value.error());

  if (equals_ascii_ignore_case(key, "secret")) {
    CoreStatus e = take_secret(*value, params);
    if (e) have_secret = true;
    return e;
  }
  if (equals_ascii_ignore_case(key, "algorithm")) {
    if (equals_ascii_ignore_case(*value, "SHA1")) params.algorithm = OtpAlgorithm::Sha1;
    else if (equals_ascii_ignore_case(*value, "SHA256")) params.algorithm = OtpAlgorithm::Sha256;
    else if (equals_ascii_ignore_case(*value, "SHA512")) params.algorithm = OtpAlgorithm::Sha512;
    else return std::unexpected(CoreError::BadInput);
    return {};
  }
  if (equals_ascii_ignore_case(key, "digits")) {
    auto digits = parse_unsigned(*value, std::numeric_limits<uint8_t>::max());
    if (!digits || *digits < MIN_DIGITS || *digits > MAX_DIGITS) return std::unexpected(CoreError::BadInput);
    params.digits = static_cast<uint8_t>(*digits);
    return {};
  }
  if (equals_ascii_ignore_case(key, "period")) {
    auto period = parse_unsigned(*value, std::numeric_limits<uint16_t>::max());
    if (!period || *period == 0) return std::unexpected(CoreError::BadInput);
    params.period = static_cast<uint16_t>(*period);
    return {};
  }
  if (equals_ascii_ignore_case(key, "counter")) {
    auto counter = parse_unsigned(*value, std::numeric_limits<uint64_t>::max());
    if (!counter) return std::unexpected(CoreError::BadInput);
    params.counter = *counter;
    return {};
  }
  if (equals_ascii_ignore_case(key, "issuer")) params.issuer.set(text::trim_white_space(*value));
  return {};
}

// ---- the record form ----

[[nodiscard]] CoreStatus take_field(uint16_t tag, std::span<uint8_t const> value, OtpParams& params) {
  switch (tag) {
    case TAG_SECRET: {
      if (value.empty() || value.size() > MAX_SECRET) return std::unexpected(CoreError::Damaged);
      params.secret.wipe();
      for (std::size_t i = 0; i < value.size(); ++i) params.secret.bytes[i] = value[i];
      params.secret_length = static_cast<uint8_t>(value.size());
      return {};
    }
    case TAG_ALGORITHM: {
      auto v = tlv::as_u8(value);
      if (!v || *v < 1 || *v > 3) return std::unexpected(CoreError::Damaged);
      params.algorithm = static_cast<OtpAlgorithm>(*v);
      return {};
    }
    case TAG_DIGITS: {
      auto v = tlv::as_u8(value);
      if (!v || *v < MIN_DIGITS || *v > MAX_DIGITS) return std::unexpected(CoreError::Damaged);
      params.digits = *v;
      return {};
    }
    case TAG_PERIOD: {
      auto v = tlv::as_u16(value);
      if (!v) return std::unexpected(CoreError::Damaged);
      // A stored period of 0 would divide by zero; it reads as one second.
      params.period = *v == 0 ? 1 : *v;
      return {};
    }
    case TAG_KIND: {
      auto v = tlv::as_u8(value);
      if (!v || *v < 1 || *v > 2) return std::unexpected(CoreError::Damaged);
      params.kind = static_cast<OtpKind>(*v);
      return {};
    }
    case TAG_COUNTER: {
      auto v = tlv::as_u64(value);
      if (!v) return std::unexpected(CoreError::Damaged);
      params.counter = *v;
      return {};
    }
    case TAG_ISSUER: return params.issuer.set_from_utf8(value);
    case TAG_ACCOUNT: return params.account.set_from_utf8(value);
    default: return status_if(tag >= FIRST_SKIPPED_TAG, CoreError::Damaged);
  }
}

}  // namespace

std::expected<uint32_t, CoreError> hotp(OtpAlgorithm algorithm, std::span<uint8_t const> secret,
                                        uint64_t counter, uint8_t digits) {
  uint8_t message[8];
  for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  // The digest decides the code, so it is wiped like the key.
  platform::SecretBuffer<64> digest;
  std::size_t length = hmac_counter(algorithm, secret, message, digest.span());
  if (length == 0) return std::unexpected(CoreError::KeyDerivationFailed);
  std::size_t offset = digest.bytes[length - 1] & 0x0F;
  uint32_t n = (uint32_t(digest.bytes[offset] & 0x7F) << 24) | (uint32_t(digest.bytes[offset + 1]) << 16) |
               (uint32_t(digest.bytes[offset + 2]) << 8) | uint32_t(digest.bytes[offset + 3]);
  return static_cast<uint32_t>(n % power_of_ten(clamp_digits(digits)));
}

std::expected<uint32_t, CoreError> current_code(OtpParams const& params, int64_t now_ms) {
  uint64_t counter = params.counter;
  if (params.kind == OtpKind::Totp) {
    int64_t step = params.period == 0 ? 1 : params.period;
    int64_t steps = floor_div(floor_div(now_ms, 1000), step);
    counter = steps < 0 ? 0 : static_cast<uint64_t>(steps);
  }
  return hotp(params.algorithm, params.secret_bytes(), counter, params.digits);
}

uint32_t ms_left(OtpParams const& params, int64_t now_ms) {
  int64_t p = int64_t{params.period == 0 ? uint16_t{1} : params.period} * 1000;
  int64_t into_step = now_ms % p;
  if (into_step < 0) into_step += p;
  return static_cast<uint32_t>(p - into_step);
}

CodeText format_code(uint32_t code, uint8_t digits) {
  uint8_t d = clamp_digits(digits);
  CodeText out{};
  out.text.write("%0*llu", static_cast<int>(d), static_cast<unsigned long long>(code % power_of_ten(d)));
  out.group = static_cast<uint8_t>(d / 2);
  return out;
}

std::expected<std::string_view, CoreError> percent_decode(std::string_view text,
                                                          std::span<uint8_t, MAX_DECODED> out) {
  std::size_t n = 0;
  auto fail = [&](CoreError e) {
    platform::secure_zero(out.data(), n);
    return std::unexpected(e);
  };
  for (std::size_t i = 0; i < text.size();) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (text[i] == '%') {
      if (text.size() - i < 3) return fail(CoreError::BadInput);
      int high = text::hex_value(text[i + 1]);
      int low = text::hex_value(text[i + 2]);
      if (high < 0 || low < 0) return fail(CoreError::BadInput);
      byte = static_cast<uint8_t>(high << 4 | low);
      i += 3;
    } else {
      ++i;
    }
    if (n == out.size()) return fail(CoreError::NoSpace);
    out[n++] = byte;
  }
  std::string_view decoded(reinterpret_cast<char const*>(out.data()), n);
  if (!text::is_utf8(decoded)) return fail(CoreError::BadInput);
  return decoded;
}

std::expected<OtpParams, CoreError> parse_otpauth(std::string_view link) {
  if (link.size() < SCHEME.size() + 5 || !equals_ascii_ignore_case(link.substr(0, SCHEME.size()), SCHEME))
    return std::unexpected(CoreError::BadInput);
  OtpParams params;
  std::string_view type = link.substr(SCHEME.size(), 5);
  if (equals_ascii_ignore_case(type, "totp/")) params.kind = OtpKind::Totp;
  else if (equals_ascii_ignore_case(type, "hotp/")) params.kind = OtpKind::Hotp;
  else return std::unexpected(CoreError::BadInput);

  std::string_view rest = link.substr(SCHEME.size() + 5);
  std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::unexpected(CoreError::BadInput);
  {
    platform::SecretBuffer<MAX_DECODED> buffer;
    auto label = percent_decode(rest.substr(0, question), buffer.span());
    if (!label) return std::unexpected(label.error());
    take_label(*label, params);
  }

  bool have_secret = false;
  std::string_view query = rest.substr(question + 1);
  for (;;) {
    std::size_t amp = query.find('&');
    CoreStatus e = take_parameter(query.substr(0, amp), params, have_secret);
    if (!e) return std::unexpected(e.error());
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!have_secret) return std::unexpected(CoreError::BadInput);
  return params;
}

std::expected<OtpParams, CoreError> parse_setup(std::string_view pasted) {
  std::string_view s = text::trim_white_space(pasted);
  if (s.size() > SCHEME.size() && equals_ascii_ignore_case(s.substr(0, SCHEME.size()), SCHEME))
    return parse_otpauth(s);
  OtpParams params;
  CoreStatus e = take_secret(s, params);
  if (!e) return std::unexpected(e.error());
  return params;
}

std::expected<OtpParams, CoreError> decode_params(std::span<uint8_t const> record) {
  OtpParams params;
  tlv::TlvReader reader(record);
  bool have_secret = false;
  CoreStatus status = tlv::for_each_field(reader, [&](tlv::Field const& f) -> CoreStatus {
    if (!have_secret && f.tag != TAG_SECRET) return std::unexpected(CoreError::Damaged);
    have_secret = true;
    return take_field(f.tag, f.value, params);
  });
  if (!status) return std::unexpected(status.error());
  if (!have_secret) return std::unexpected(CoreError::Damaged);
  return params;
}

std::expected<std::size_t, CoreError> encode_params(OtpParams const& params, std::span<uint8_t> out) {
  tlv::TlvWriter w(out);
  CoreStatus e = tlv::tlv_put_bytes(w, TAG_SECRET, params.secret_bytes());
  if (e) e = tlv::tlv_put_u8(w, TAG_ALGORITHM, static_cast<uint8_t>(params.algorithm));
  if (e) e = tlv::tlv_put_u8(w, TAG_DIGITS, params.digits);
  if (e) e = tlv::tlv_put_u16(w, TAG_PERIOD, params.period);
  if (e) e = tlv::tlv_put_u8(w, TAG_KIND, static_cast<uint8_t>(params.kind));
  if (e) e = tlv::tlv_put_u64(w, TAG_COUNTER, params.counter);
  if (e && !params.issuer.empty()) e = tlv::tlv_put_text(w, TAG_ISSUER, params.issuer.as_str());
  if (e && !params.account.empty()) e = tlv::tlv_put_text(w, TAG_ACCOUNT, params.account.as_str());
  if (!e) return std::unexpected(e.error());
  return tlv::tlv_finish(w);
}

bool params_equal(OtpParams const& a, OtpParams const& b) {
  if (a.secret_length != b.secret_length || a.secret_length > MAX_SECRET) return false;
  bool same_secret = sodium_memcmp(a.secret.data(), b.secret.data(), a.secret_length) == 0;
  return same_secret && a.algorithm == b.algorithm && a.digits == b.digits && a.kind == b.kind &&
         a.period == b.period && a.counter == b.counter && a.issuer == b.issuer && a.account == b.account;
}

bool params_equal(std::optional<OtpParams> const& a, std::optional<OtpParams> const& b) {
  if (!a || !b) return !a && !b;
  return params_equal(*a, *b);
}

void wipe_params(OtpParams& params) {
  params.secret.wipe();
  params.secret_length = 0;
  params.issuer.clear();
  params.account.clear();
}

void wipe_params(std::optional<OtpParams>& params) {
  if (params) wipe_params(*params);
}

}  // namespace kelvane::otp
