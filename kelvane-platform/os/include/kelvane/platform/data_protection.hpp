// Sealing small secrets to the signed-in user, where Windows would use its data protection.
//
// A blob is XChaCha20-Poly1305 under a per-user 32-byte key that lives in a 0600 file in a 0700
// folder under $XDG_STATE_HOME/Marloft/Kelvane (else $HOME/.local/state/Marloft/Kelvane), away
// from the data folder so that a copy of the data folder carries no key. The key is made on the
// first seal; there is no built-in key. Optional entropy goes into the associated data, so a blob
// opens only with the same entropy.
//
// Blob: version byte 1, 24-byte nonce, ciphertext, 16-byte tag.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "kelvane/platform/random.hpp"

namespace kelvane::platform {

enum class [[nodiscard]] DpError : uint8_t {
  NoKeyFolder,   // neither XDG_STATE_HOME nor HOME names an absolute folder
  KeyFile,       // the key file or its folder could not be read or made (errno in code)
  KeyRefused,    // the key file is not ours, is open to group or others, is not a plain file,
                 // or is not 32 bytes
  NoRandomness,
  DoesNotOpen,   // another key, other entropy, a changed or cut blob
  NoSpace,       // the caller's buffer cannot hold the plaintext
  FolderRefused, // the key's folder is another user's (root aside) or group or others may
                 // write it, so the key in it could be removed or replaced
};

struct [[nodiscard]] DpFailure {
  DpError kind;
  int code = 0;  // errno for KeyFile
  friend bool operator==(DpFailure const&, DpFailure const&) = default;
};

inline constexpr std::size_t DP_KEY_SIZE = 32;
inline constexpr std::size_t DP_OVERHEAD = 1 + 24 + 16;
inline constexpr char const* DP_KEY_FILE_NAME = "data-protection.key";

// The folder that holds the key file. Reads the environment only.
[[nodiscard]] std::expected<std::filesystem::path, DpFailure> dp_key_folder();

// Seals plain under the user's key, making the key when there is none yet.
[[nodiscard]] std::expected<std::vector<uint8_t>, DpFailure> dp_protect(std::span<uint8_t const> plain,
                                                          std::span<uint8_t const> entropy = {},
                                                          RandomSource const& random = os_random());

// Opens a blob into the caller's buffer and answers the plaintext's length. Never makes a key.
// On every failure the buffer is left zeroed.
[[nodiscard]] std::expected<std::size_t, DpFailure> dp_unprotect(std::span<uint8_t const> blob,
                                                   std::span<uint8_t const> entropy,
                                                   std::span<uint8_t> plain_out);

}  // namespace kelvane::platform
