// The client's half of one agent call: the context every call carries, the signed envelope
// around the call's body, and the desktop's reply as the client reads it.
//
// The call records and their compact writers are the agent services' (kelvane/agent/proto.hpp);
// this file adds only what a client does with them. Nothing here touches the socket.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::client {

// The desktop's answer to one call. A reply the client makes up for a local failure has ok
// false, the failure's sentence as text and null data.
struct Reply {
  bool ok = false;
  std::string text;
  json::Value data;  // null when there is nothing more
  bool operator==(Reply const&) const = default;
};

Reply failed_reply(std::string text);

// 16 fresh random bytes as 32 lower-case hexadecimal digits. A nonce is never made up when the
// source fails: a predictable one would let a replay pass.
[[nodiscard]] std::expected<std::string, sign::DrawFault> new_nonce(
    platform::RandomSource const& random = platform::os_random());

// KELVANE_AGENT_MODEL; empty when it is not set or not UTF-8.
std::string agent_model();

// The working folder as text (the JSON writer shows bytes that are not UTF-8 as U+FFFD); empty
// when it cannot be read.
std::string working_folder();

// A context with a fresh nonce and the current Unix time; the reason and the folder as given.
[[nodiscard]] std::expected<proto::Context, sign::DrawFault> make_context(
    std::string_view why, std::string_view app, std::string_view folder,
    platform::RandomSource const& random = platform::os_random());

// Serialises the call (starting with room for 128 bytes), signs the call-signing label, a zero
// byte and the body with the key, and wraps the three.
// A call that carries a secret is written into a buffer of `capacity` bytes reserved up front,
// so that no copy is left behind by the buffer growing; the caller wipes the body.
sign::Envelope sign_envelope(sign::SigningKey const& key, proto::Call const& call, std::size_t capacity = 128);

// Appends {"client":..,"body":..,"sig":..} in that order, compact.
void write_envelope(sign::Envelope const& envelope, std::string& out);

// Reads a reply frame: one JSON object with a boolean "ok" and a string "text", "data" any
// value (null when missing), other members ignored; white space only after it. A failure is
// the reader's message.
[[nodiscard]] std::expected<Reply, std::string> read_reply(std::string_view bytes);

// Overwrites a string's whole capacity with zeros and empties it: the serialised request of an
// offer holds the offered secret.
void wipe_string(std::string& text);

}  // namespace kelvane::client
