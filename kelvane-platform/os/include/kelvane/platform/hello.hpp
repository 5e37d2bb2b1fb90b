// Windows Hello: the presence check and the quick-unlock key credential (create it, sign a
// challenge with it, delete it, ask whether the computer has it), as a record of operations.
//
// This system has no Windows Hello. The provider the programs ship with says so: supported() is
// false, verify() answers with an error text, and every key-credential operation fails with
// Failed "Windows Hello: not available on this system". Nothing here ever pretends that a
// prompt was shown or a signature made. A scripted provider for tests lives in the test support
// folder and cannot be chosen by the programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::platform {

enum class [[nodiscard]] HelloErrorKind : uint8_t {
  Canceled,  // the person canceled the prompt or chose the password instead
  NotFound,  // the quick-unlock key credential does not exist
  Failed,    // anything else; the text says what
};

// The error of the key-credential operations. The text is set for Failed only and is an
// operating-system message, never a secret.
struct [[nodiscard]] HelloError {
  HelloErrorKind kind = HelloErrorKind::Failed;
  std::string text;

  static HelloError canceled() { return {HelloErrorKind::Canceled, {}}; }
  static HelloError not_found() { return {HelloErrorKind::NotFound, {}}; }
  static HelloError failed(std::string_view text) { return {HelloErrorKind::Failed, std::string(text)}; }
  friend bool operator==(HelloError const&, HelloError const&) = default;
};

// The largest signature the key credential gives (an RSA-4096 key would give 512 bytes).
inline constexpr std::size_t HELLO_MAX_SIGNATURE = 1024;

// What the key-credential operations of an unavailable Windows Hello report, and the answer of
// the presence check when there is nothing to check with.
inline constexpr std::string_view HELLO_NOT_AVAILABLE = "Windows Hello: not available on this system";
inline constexpr std::string_view HELLO_VERIFY_NOT_AVAILABLE = "Windows Hello is not available on this computer.";

// The operations run on the caller's thread and block it until they have an answer; the desktop
// calls them from worker threads, never from the UI thread.
struct HelloProvider {
  // Whether key credentials can be used here; any failure answers false.
  bool (*supported)(void* context);

  // Creates the quick-unlock key credential. One that exists already is kept, never replaced,
  // and counts as success.
  std::expected<void, HelloError> (*create_key)(void* context);

  // Signs the challenge with the quick-unlock key credential into `signature` and answers the
  // signature's length. The same challenge gives the same signature while the credential
  // exists. The signature is key material: the caller keeps it in a buffer it wipes.
  std::expected<std::size_t, HelloError> (*sign)(void* context, std::span<uint8_t const> challenge,
                                                 std::span<uint8_t, HELLO_MAX_SIGNATURE> signature);

  // Deletes the quick-unlock key credential; every failure is ignored.
  void (*delete_key)(void* context);

  // Asks the person to confirm their presence with the message, the prompt owned by the window:
  // true when confirmed, false when they canceled, or an error text.
  std::expected<bool, std::string> (*verify)(void* context, uint64_t window, std::string_view message);

  void* context;
};

// The provider of this system. On Linux it reports Windows Hello as not available.
HelloProvider system_hello();

}  // namespace kelvane::platform
