#include "kelvane/client/client_key.hpp"

#include <cerrno>

#include "kelvane/agent/win_identity.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::client {

namespace {

// A sealed seed is 73 bytes; anything much longer is no key file of ours.
constexpr std::size_t MAX_KEY_FILE = 4096;
// Room to open a blob holding more than a seed, so that it reads as damaged, not unopenable.
constexpr std::size_t PLAIN_ROOM = 256;

}  // namespace

bool valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_CLIENT_ID) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::filesystem::path client_key_path(std::filesystem::path const& data_folder, std::string_view id) {
  return data_folder / CLIENT_KEY_FOLDER / (std::string(id) + ".key");
}

std::expected<sign::SigningKey, KeyError> read_client_key(std::filesystem::path const& path) {
  auto sealed = platform::read_file(path, MAX_KEY_FILE);
  if (!sealed) {
    if (sealed.error().code == ENOENT) return std::unexpected(KeyError{KeyFault::Missing});
    return std::unexpected(KeyError{KeyFault::Unreadable, sealed.error().code});
  }
  platform::SecretBuffer<PLAIN_ROOM> plain;
  auto opened = win::dpapi_unprotect(*sealed, plain.span());
  if (!opened) {
    if (opened.error().kind == platform::DpError::NoSpace) return std::unexpected(KeyError{KeyFault::Damaged});
    return std::unexpected(KeyError{KeyFault::DoesNotOpen, 0, opened.error()});
  }
  auto key = sign::signing_key_from_seed(std::span<uint8_t const>(plain.data(), *opened));
  if (!key) return std::unexpected(KeyError{KeyFault::Damaged});
  return std::move(*key);
}

}  // namespace kelvane::client
