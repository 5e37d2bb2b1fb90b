// Who is asking and where this computer is, sealing small secrets for the signed-in user,
// Windows Hello, and keeping the identity key sealed.
//
// On this system:
// - the process image path is the program behind /proc/<pid>/exe;
// - the user name keeps the Windows rule (USERDOMAIN, a backslash, the user) but takes the
//   user from USERNAME, else USER, else the password database, since Linux sets no USERNAME;
// - the machine name is the host name, "this computer" when it cannot be read or is not UTF-8;
// - data protection is the platform's per-user key (kelvane/platform/data_protection.hpp),
//   used here without entropy;
// - Windows Hello goes through a HelloProvider, and the system's provider reports it as not
//   available: no prompt is ever pretended. There is no credential dialog to bring to the
//   front, so there is no dialog raiser.
// Every operation is stateless and blocks its calling thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/data_protection.hpp"
#include "kelvane/platform/hello.hpp"

namespace kelvane::win {

// The full path of a process's program as UTF-8 (bytes that are not UTF-8 become U+FFFD). For a
// process whose path this user may not read (one that closed its memory to other programs), its
// program's name as the kernel shows it to every user (at most 15 bytes, no folder). None when
// the process is gone.
std::optional<std::string> process_image_path(uint32_t pid);

std::string user_name();

// The user name alone when the domain is missing, not UTF-8 or empty; else domain\user.
std::string join_user_name(std::optional<std::string_view> domain, std::string_view user);

std::string machine_name();
inline constexpr std::string_view UNKNOWN_MACHINE = "this computer";

// The next hop of the default route with the lowest metric, "192.168.1.1"; none without one.
std::optional<std::string> default_gateway();

// Seals bytes for this user (no entropy). The sealed form is what the broker keeps in a file.
[[nodiscard]] std::expected<std::vector<uint8_t>, platform::DpFailure> dpapi_protect(std::span<uint8_t const> plain);

// Opens sealed bytes into the caller's buffer (a SecretBuffer: the plain bytes are secret) and
// answers their length. On failure the buffer is left zeroed.
[[nodiscard]] std::expected<std::size_t, platform::DpFailure> dpapi_unprotect(std::span<uint8_t const> sealed,
                                                                std::span<uint8_t> plain_out);

// One sentence for the owner or the audit log.
std::string dpapi_error_text(platform::DpFailure const& failure);

// The name under which Windows keeps the quick-unlock key credential. Fixed once.
inline constexpr std::string_view HELLO_KEY_NAME = "com.marloft.kelvane.quick-unlock";

// Asks the person to confirm their presence, the prompt owned by the window: true when
// confirmed, false when canceled, or an error text (on this system, that Windows Hello is not
// available).
[[nodiscard]] std::expected<bool, std::string> hello_verify(uint64_t window, std::string_view message,
                                              platform::HelloProvider const& hello = platform::system_hello());

bool hello_supported(platform::HelloProvider const& hello = platform::system_hello());

// Creates the quick-unlock key credential; an existing one is kept and counts as success.
[[nodiscard]] std::expected<void, platform::HelloError> hello_create_key(
    platform::HelloProvider const& hello = platform::system_hello());

// Signs the challenge with the quick-unlock key credential into `signature` (key material:
// the caller's buffer is one it wipes) and answers the signature's length.
[[nodiscard]] std::expected<std::size_t, platform::HelloError> hello_sign(
    std::span<uint8_t const> challenge, std::span<uint8_t, platform::HELLO_MAX_SIGNATURE> signature,
    platform::HelloProvider const& hello = platform::system_hello());

// Deletes the quick-unlock key credential; every failure is ignored.
void hello_delete_key(platform::HelloProvider const& hello = platform::system_hello());

// A key-credential status other than success: 3 or 4 Canceled, 2 NotFound, 6 locked after
// too many tries, anything else "Windows Hello failed (status N)".
platform::HelloError hello_status_text(uint32_t status);

// The system's message for a failure code, trailing white space removed.
std::string error_text(int code);

// Failed with "Windows Hello: " and that message.
platform::HelloError hello_error_text(int code);

}  // namespace kelvane::win
