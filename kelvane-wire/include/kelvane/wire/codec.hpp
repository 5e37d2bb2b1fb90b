// The two texts every sync record carries bytes in: ids as 26 lower-case Crockford base32
// characters, and byte strings as base64url without padding (RFC 4648, "-" and "_").
//
// Reading is strict: only the canonical id text and only unpadded base64url whose unused low
// bits are zero are accepted, so that one value has exactly one text on the wire.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/core/id.hpp"

namespace kelvane::wire {

std::string encode_id(IdView id);

// Exactly 26 characters of "0"-"9" and "a"-"z" that decode and encode back to the same text;
// so upper case, the look-alikes i, l, o and u, and non-zero unused bits are refused.
std::optional<Id> parse_id(std::string_view text);

std::string b64url_encode(std::span<uint8_t const> bytes);

// The length of the decoded bytes of a text: none when the length leaves a remainder of 1
// when divided by 4 (no byte string has such a text).
std::optional<std::size_t> b64url_decoded_size(std::string_view text);

// None for a length with remainder 1, a character outside the alphabet ("=" included) or a
// last group whose unused low bits are not zero.
std::optional<std::vector<uint8_t>> b64url_decode(std::string_view text);

// For secrets and fixed-size fields: true only when the text decodes to exactly out.size()
// bytes, which are then in out. On false out is all zeros and nothing was allocated.
[[nodiscard]] bool b64url_decode_exact(std::string_view text, std::span<uint8_t> out);

}  // namespace kelvane::wire
