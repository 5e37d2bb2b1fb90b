// Client ids and client key files. A console program signs its calls with a key of its own,
// chosen by a client id (several AI clients on one computer hold different keys); the desktop
// knows the client only by the key's public half. The key file holds the 32-byte seed sealed
// for this user by data protection, nothing else.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/data_protection.hpp"

namespace kelvane::client {

inline constexpr std::size_t MAX_CLIENT_ID = 40;
inline constexpr char const* CLIENT_KEY_FOLDER = "agent-clients";

// 1 to 40 bytes, each of a-z, 0-9 and "-".
bool valid_client_id(std::string_view id);

// <data folder>/agent-clients/<id>.key
std::filesystem::path client_key_path(std::filesystem::path const& data_folder, std::string_view id);

enum class KeyFault : uint8_t {
  Missing,     // no file of that name
  Unreadable,  // the file is there but cannot be read (errno in code)
  DoesNotOpen, // data protection refuses it (failure in protection)
  Damaged,     // it opens to other than 32 bytes
};

struct [[nodiscard]] KeyError {
  KeyFault fault;
  int code = 0;
  platform::DpFailure protection{platform::DpError::DoesNotOpen, 0};
  bool operator==(KeyError const&) const = default;
};

// Reads and opens a key file. The opened seed is wiped in every case before this returns.
[[nodiscard]] std::expected<sign::SigningKey, KeyError> read_client_key(std::filesystem::path const& path);

}  // namespace kelvane::client
