#include "kelvane/agent/win_identity.hpp"

#include <cstdlib>
#include <utility>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/identity.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::win {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (auto decoded = text::decode_utf8(bytes, at)) {
      out.append(bytes.substr(at, decoded->second));
      at += decoded->second;
    } else {
      out.append(REPLACEMENT);
      ++at;
    }
  }
  return out;
}

// An environment value that is set, not empty and UTF-8.
std::optional<std::string_view> text_variable(char const* name) {
  char const* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0' || !text::is_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::string> process_image_path(uint32_t pid) {
  auto path = platform::process_image_path(pid);
  // A program that closed its memory to other programs, as Kelvane's console programs do, hides
  // its path from them too; the name the kernel shows every user names it still.
  if (!path) path = platform::process_name(pid);
  if (!path) return std::nullopt;
  return lossy_utf8(*path);
}

std::string join_user_name(std::optional<std::string_view> domain, std::string_view user) {
  if (!domain || domain->empty() || !text::is_utf8(*domain)) return std::string(user);
  std::string joined(*domain);
  joined += '\\';
  joined += user;
  return joined;
}

std::string user_name() {
  std::string user;
  if (auto name = text_variable("USERNAME")) {
    user = *name;
  } else if (auto login = text_variable("USER")) {
    user = *login;
  } else if (auto account = platform::account_name(); account && text::is_utf8(*account)) {
    user = std::move(*account);
  }
  char const* domain = std::getenv("USERDOMAIN");
  return join_user_name(domain ? std::optional<std::string_view>(domain) : std::nullopt, user);
}

std::string machine_name() {
  auto host = platform::host_name();
  if (!host || !text::is_utf8(*host)) return std::string(UNKNOWN_MACHINE);
  return std::move(*host);
}

std::optional<std::string> default_gateway() { return platform::default_gateway(); }

std::expected<std::vector<uint8_t>, platform::DpFailure> dpapi_protect(std::span<uint8_t const> plain) {
  return platform::dp_protect(plain, {});
}

std::expected<std::size_t, platform::DpFailure> dpapi_unprotect(std::span<uint8_t const> sealed,
                                                                std::span<uint8_t> plain_out) {
  return platform::dp_unprotect(sealed, {}, plain_out);
}

std::string dpapi_error_text(platform::DpFailure const& failure) {
  switch (failure.kind) {
    case platform::DpError::NoKeyFolder:
      return "There is no folder for the data-protection key: neither XDG_STATE_HOME nor HOME names one.";
    case platform::DpError::KeyFile:
      return "The data-protection key could not be read or made: " + platform::os_error_text(failure.code) + ".";
    case platform::DpError::KeyRefused:
      return "The data-protection key file was refused: it must be this user's own, readable by no one else, "
             "and 32 bytes long.";
    case platform::DpError::NoRandomness: return "There was no randomness from the OS.";
    case platform::DpError::DoesNotOpen: return "The protected data does not open for this user.";
    case platform::DpError::NoSpace: return "The protected data is longer than expected.";
    case platform::DpError::FolderRefused: {
      std::string text = "The folder of the data-protection key";
      if (auto folder = platform::dp_key_folder()) text.append(" ").append(folder->string());
      return text.append(" was refused: it must be this user's own, and no one else may change it.");
    }
  }
  return "Data protection failed.";
}

std::expected<bool, std::string> hello_verify(uint64_t window, std::string_view message,
                                              platform::HelloProvider const& hello) {
  return hello.verify(hello.context, window, message);
}

bool hello_supported(platform::HelloProvider const& hello) { return hello.supported(hello.context); }

std::expected<void, platform::HelloError> hello_create_key(platform::HelloProvider const& hello) {
  return hello.create_key(hello.context);
}

std::expected<std::size_t, platform::HelloError> hello_sign(
    std::span<uint8_t const> challenge, std::span<uint8_t, platform::HELLO_MAX_SIGNATURE> signature,
    platform::HelloProvider const& hello) {
  auto signed_size = hello.sign(hello.context, challenge, signature);
  if (!signed_size) platform::secure_zero(signature);
  return signed_size;
}

void hello_delete_key(platform::HelloProvider const& hello) { hello.delete_key(hello.context); }

platform::HelloError hello_status_text(uint32_t status) {
  switch (status) {
    case 2: return platform::HelloError::not_found();
    case 3:
    case 4: return platform::HelloError::canceled();
    case 6:
      return platform::HelloError::failed(
          "Windows Hello is locked after too many wrong tries; unlock it and try again");
    default: return platform::HelloError::failed("Windows Hello failed (status " + std::to_string(status) + ")");
  }
}

std::string error_text(int code) { return platform::system_message(code); }

platform::HelloError hello_error_text(int code) {
  return platform::HelloError::failed("Windows Hello: " + error_text(code));
}

}  // namespace kelvane::win
