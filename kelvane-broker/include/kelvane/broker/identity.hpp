// The desktop's agent identity: an Ed25519 key whose public half paired clients learn, and
// which signs the answers to verify calls. Its 32-byte seed is kept in AGENT-IDENTITY.KEY,
// sealed for the signed-in user, and made once per installation (or again whenever the file
// does not open, which gives every paired client a new identity to check).
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::broker {

inline constexpr std::string_view IDENTITY_FILE = "AGENT-IDENTITY.KEY";

// load_identity under a process-wide lock, so that two callers never make two keys.
std::optional<sign::SigningKey> identity(std::filesystem::path const& data_dir, platform::RandomSource const& random);

// Opens the sealed seed; when there is none that opens to exactly 32 bytes, makes a new key
// and writes its sealed seed through AGENT-IDENTITY.TMP and a rename. A key whose seal or
// write failed still serves this run. None, with nothing written, when the random source
// fails: a key from any fixed seed would be a key everybody holds.
std::optional<sign::SigningKey> load_identity(std::filesystem::path const& data_dir,
                                              platform::RandomSource const& random);

}  // namespace kelvane::broker
