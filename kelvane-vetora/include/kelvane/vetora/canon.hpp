// The routines the trust between Kelvane and the Vetora service rests on. An approval request
// is reduced to thirteen fields, written as canonical JSON (one byte string for one meaning)
// and hashed; the service echoes the hash, and every decision it sends back must carry the same
// hash and a signature by one of the owner's pinned devices over a six-line message.
//
// Also the small formats the reporter needs: the UTC stamp "YYYY-MM-DDTHH:MM:SSZ" in both
// directions, standard base64 decoding, and the shape tests for lower-case UUIDs, choice
// identifiers and stamps. Nothing here keeps state, reads files or talks to the network.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/json/json.hpp"

namespace kelvane::canon {

// Fixed with the service: the "v" member of every hashed request and the first line of every
// signed decision message.
inline constexpr std::string_view PROTOCOL_LABEL = "vetora-req-v1";
static_assert(PROTOCOL_LABEL.size() == 13);

inline constexpr std::string_view FLOAT_ERROR = "a float in a request; the protocol forbids them";

// The thirteen members of a hashed request, in the order content_hash looks for them.
inline constexpr std::string_view REQUEST_MEMBERS[] = {"source",  "source_ref", "kind",    "title",  "summary",
                                                       "detail",  "facts",      "command", "diff",   "impact",
                                                       "context", "choices",    "expires_at"};

// Device id (a lower-case UUID) to its Ed25519 public key as standard base64 text, ordered by id.
using DeviceKeys = std::map<std::string, std::string, std::less<>>;

enum class Effect : uint8_t { Approve, Deny };

// Appends the canonical form of the value: no white space, object members in byte order of
// their keys (a key given twice counts once, with its last value, as the service reads such an
// object; the hashed form reads members the same way), integers in plain decimal, texts with only the seven short escapes and \u00xx for
// the other control characters. A float anywhere (also 1.0, and an integer too large for 64
// bits, which other readers hold as a float) fails with FLOAT_ERROR; out then holds a partial
// text the caller drops.
[[nodiscard]] std::expected<void, std::string> write_json(json::Value const& value, std::string& out);

// SHA-256 in 64 lower-case hexadecimal digits of the canonical form of the thirteen members
// plus "v". A missing member fails with "the request has no <member>"; other members are
// ignored.
[[nodiscard]] std::expected<std::string, std::string> content_hash(json::Object const& request);

// The hash of a request as the reporter stores it: source_ref, kind and title trimmed, the other
// texts as they are, facts and context when they are objects, impact rebuilt by impact(),
// missing or mistyped members as their empty forms, and source, expires_at and choices from the
// arguments. Only a float can make it fail.
[[nodiscard]] std::expected<std::string, std::string> request_hash(json::Value const& request, std::string_view source,
                                                                   std::string_view expires_at,
                                                                   json::Value const& choices);

// {"level": the level, or "medium" when absent} plus reversible, targets, risks and
// blast_radius when present; {"level":"medium"} for anything that is not an object.
json::Value impact(json::Value const& value);

// The choices of a stored choices value as {id, label, effect} objects: each element of a
// non-empty array (label falls back to the id; missing members are null), else Approve and Deny.
json::Value choices(json::Value const& value);

// The bytes a device signs for a decision: the label, id, hash, choice, stamp and device id,
// joined by line feeds with none at the end.
std::string decision_message(std::string_view id, std::string_view content_hash, std::string_view choice,
                             std::string_view signed_at, std::string_view device_id);

// The effect of a decision that passes every check against the request it answers (its id, its
// hash as the reporter computed it, its stored choices) and the pinned device keys; none for
// any failure, without saying which. The stamp is not compared with any clock.
std::optional<Effect> verify_decision(json::Value const& decision, DeviceKeys const& device_keys,
                                      std::string_view expected_id, std::string_view expected_hash,
                                      json::Value const& stored_choices);

// Unix seconds of an exact 20-character stamp; months 1-12, days 1-31 (not checked against the
// month, so February 30 is March 1 or 2), hours 0-23, minutes 0-59, seconds 0-60.
std::optional<int64_t> parse_time(std::string_view text);
// The stamp of a Unix second count, negative ones included; the year has at least four digits.
std::string time_text(int64_t unix_seconds);

// RFC 4648 base64 with "=" padding; none for anything else, white space included. Bits left
// over in a padded group's last character are ignored.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

bool is_utc_stamp(std::string_view text);  // the shape only
bool is_uuid(std::string_view text);       // 36 characters, lower-case hex, "-" at 8, 13, 18, 23
bool is_ident(std::string_view text);      // 1-32 of a-z, 0-9, "_", beginning with a-z

}  // namespace kelvane::canon
