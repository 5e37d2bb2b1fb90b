// Signatures of the agent pipe: the envelope check that turns a signed request into a `Call`,
// the clients' call signing, the desktop's identity key and the statement it signs to prove
// who it is, and the hexadecimal routines all three programs share.
//
// Verification is Ed25519 (RFC 8032) in its ordinary, cofactorless form, the one OpenSSL gives:
// S must be below the group order and [S]B - [k]A must encode to exactly R. Keys and R values
// of small order are accepted; libsodium's stricter check would refuse clients this one admits.
// Signing is deterministic RFC 8032 and goes through the vault core's Ed25519.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::sign {

namespace detail {
template <std::size_t N>
consteval std::array<uint8_t, N + 1> zero_terminated(std::array<uint8_t, N> const& text) {
  std::array<uint8_t, N + 1> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = text[i];
  return out;
}
}  // namespace detail

// Fixed once: every client's signatures and every verify answer depend on these bytes.
// A call's signed message is CALL_SIGNING_LABEL (its zero byte included), then the body.
inline constexpr auto CALL_SIGNING_LABEL = detail::zero_terminated(labels::ascii("Kelvane agent call v1"));
// A verify statement begins with VERIFY_LABEL, its zero byte included.
inline constexpr auto VERIFY_LABEL = detail::zero_terminated(labels::ascii("Kelvane verify v1"));
static_assert(CALL_SIGNING_LABEL.size() == 22 && CALL_SIGNING_LABEL[21] == 0);
static_assert(VERIFY_LABEL.size() == 18 && VERIFY_LABEL[17] == 0);

inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SEED_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// The answers of verify_call other than a Call.
inline constexpr std::string_view BAD_CLIENT_KEY = "bad client key";
inline constexpr std::string_view BAD_SIGNATURE = "bad signature";
inline constexpr std::string_view SIGNATURE_MISMATCH = "the signature does not match";
inline constexpr std::string_view UNREADABLE_CALL = "unreadable call: ";
inline constexpr std::string_view NO_RANDOMNESS = "no randomness from the OS";

// Why a key or a nonce was not made: the random source failed. Nothing predictable is ever
// made up in its place.
enum class [[nodiscard]] DrawFault : uint8_t {
  NoRandomness,
};

// "no randomness from the OS".
[[nodiscard]] std::string_view draw_fault_text(DrawFault fault);

// A signed request as it arrives: the client's public key in hexadecimal, the `Call` as JSON
// text (after JSON string unescaping), the signature in hexadecimal.
struct Envelope {
  std::string client;
  std::string body;
  std::string sig;
  bool operator==(Envelope const&) const = default;
};

// An Ed25519 key pair: the desktop's identity key, or a console program's client key.
struct SigningKey {
  platform::SecretBuffer<SEED_BYTES> seed;
  std::array<uint8_t, PUBLIC_KEY_BYTES> public_key{};
};

// Two lower-case digits per byte, high four bits first.
std::string hex_lower(std::span<uint8_t const> bytes);

// Exactly out.size() bytes from 2 * out.size() digits of 0-9, a-f and A-F, the first of each
// pair giving the high four bits. Any other length or character answers false and leaves out
// zeroed.
bool hex_decode(std::string_view text, std::span<uint8_t> out);

// The first 12 bytes of an id text (a hexadecimal key), cut back to a character boundary.
std::string short_id(std::string_view text);

// Whether 32 bytes decode to a point of the curve (the y coordinate read modulo p, the sign of
// x taken from the top bit). Points of small order are points.
bool is_curve_point(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key);

// Cofactorless RFC 8032 verification; false too for a key that is not a point.
bool verify_signature(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key, std::span<uint8_t const> message,
                      std::span<uint8_t const, SIGNATURE_BYTES> signature);

// The call-signing label, then the body's bytes.
std::vector<uint8_t> call_message(std::string_view body);

// The envelope check, in this order (the first failure decides): the client key must be 64
// hex digits that give a curve point ("bad client key"); the signature 128 hex digits ("bad
// signature"); the signature must verify over call_message(body) ("the signature does not
// match"); the body must read as a Call ("unreadable call: " and the reader's text).
// Pure: no state, no clock, no files.
[[nodiscard]] std::expected<proto::Call, std::string> verify_call(Envelope const& envelope);

// A new key pair from 32 bytes of the random source.
[[nodiscard]] std::expected<SigningKey, DrawFault> new_signing_key(platform::RandomSource const& random = platform::os_random());

// The key pair of a seed; none unless the seed is exactly 32 bytes.
std::optional<SigningKey> signing_key_from_seed(std::span<uint8_t const> seed);

std::string public_key_hex(std::span<uint8_t const, PUBLIC_KEY_BYTES> public_key);
std::string public_key_hex(SigningKey const& key);

// What a client puts in an envelope's "sig": the signature over call_message(body), in
// lower-case hexadecimal.
std::string sign_call(SigningKey const& key, std::string_view body);

// The bytes the identity key signs to answer a verify call: VERIFY_LABEL; the client's key as
// it sent it, the call's nonce and how the owner confirmed ("hello" or "password"), each
// followed by a zero byte; then the time in signed decimal ("-" only when negative).
std::vector<uint8_t> verify_statement(std::string_view client, std::string_view nonce, std::string_view method,
                                      int64_t time);

// The identity key's signature over verify_statement, in lower-case hexadecimal.
std::string sign_statement(SigningKey const& key, std::string_view client, std::string_view nonce,
                           std::string_view method, int64_t time);

}  // namespace kelvane::sign
