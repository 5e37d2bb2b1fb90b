// Signing in through the Ovix sign-in service: an authorization-code flow with PKCE (RFC 7636,
// S256) in the system browser, redirected to a listener on 127.0.0.1 that waits for the code.
//
// The listener answers stray requests (404 for another path, 400 for a wrong or missing state)
// and waits on; only the right state ends the wait, so a forged redirect cannot end a sign-in.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kelvane/sync/error.hpp"
#include "kelvane/sync/services.hpp"
#include "kelvane/wire/records.hpp"

namespace kelvane::ovix {

using sync::SyncError;

// A sign-in waiting for the browser's redirect. The verifier is a secret of this sign-in: the
// record wipes it (and the state) when it goes away, and closes the listener.
struct PendingSignIn {
  std::string url;           // the authorization address to open
  std::string state;         // base64url of 16 random bytes
  std::string verifier;      // base64url of 32 random bytes
  std::string redirect_uri;  // as the server gave it
  int listener = -1;         // TCP, bound to 127.0.0.1 on the redirect's port

  PendingSignIn() = default;
  PendingSignIn(PendingSignIn&& other) noexcept;
  PendingSignIn& operator=(PendingSignIn&& other) noexcept;
  PendingSignIn(PendingSignIn const&) = delete;
  PendingSignIn& operator=(PendingSignIn const&) = delete;
  ~PendingSignIn();

  void close_listener();
};

// Checks the redirect (kind 11 unless "http://127.0.0.1:" with a port, then "/" or the end) and
// the authorization address (kind 10 unless it is safe to hand to the system's opener, below),
// binds the listener (kind 10 when it cannot), draws the verifier and state (kind 13 without
// random bytes) and builds the address.
[[nodiscard]] std::expected<PendingSignIn, SyncError> start_sign_in(wire::OvixConfig const& config,
                                                                     sync::Services const& services = {});

// True for an address the system's opener may be given: "https://" (or "http://127.0.0.1:"),
// with no white space or control character, not starting with "-". Anything else could make
// the opener show a local file or start a program.
bool safe_to_open(std::string_view url);

// Opens the address in the system browser (xdg-open, the address as its one argument): true
// when the opener ended well within 3 s or still runs then (it is reaped in the background).
// False for an address that is not safe_to_open, when the opener cannot start or fails, and when
// no thread can be had to reap an opener that still runs.
bool open_in_browser(std::string_view url);

// Waits for the redirect carrying the code until the time-out passes (kind 9) or the cancel flag
// is set (kind 9), noticing either within about 100 ms. The right state with a code and no error
// gives the exchange's fields; with an error or without a code, kind 10. The listener is closed
// on every way out.
[[nodiscard]] std::expected<wire::ExchangeBody, SyncError> await_redirect(PendingSignIn pending,
                                                                          std::chrono::nanoseconds timeout,
                                                                          std::atomic<bool> const& cancel);

// Every byte but ASCII letters, digits and "-", ".", "_", "~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);
// "+" is a space; "%" and two hexadecimal digits (either case) is that byte; any other "%"
// stays. The bytes are then read as UTF-8, each invalid sequence becoming U+FFFD.
std::string percent_decode(std::string_view text);

// What the listener writes back.
inline constexpr std::string_view ANSWER_404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view ANSWER_400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view SUCCESS_PAGE =
    "<!doctype html><meta charset=utf-8><title>Kelvane</title><body style=\"font:16px system-ui;margin:3em\">"
    "<h1>Signed in with Ovix</h1><p>You can close this tab and go back to Kelvane.</p>";
inline constexpr std::string_view FAILURE_PAGE =
    "<!doctype html><meta charset=utf-8><title>Kelvane</title><body style=\"font:16px system-ui;margin:3em\">"
    "<h1>Ovix did not sign you in</h1><p>Go back to Kelvane and try again.</p>";

}  // namespace kelvane::ovix
