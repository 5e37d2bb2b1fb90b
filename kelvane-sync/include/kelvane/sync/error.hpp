// The one error of every sync operation: a kind byte, a text for kinds 4 (the e-mail Ovix
// reported) and 12 (the server's error code, the status number, "no_vault" or "no_server"),
// and the storage error kind for kind 13. Where a result travels as one byte, 14 is success.
// The desktop chooses the owner's sentence for each kind.
#pragma once
#include <cstdint>
#include <string>

#include "kelvane/core/error.hpp"
#include "kelvane/host/unlock.hpp"

namespace kelvane::sync {

enum class SyncErrorKind : uint8_t {
  NotVerified = 0,        // the address, the pins or the TLS set-up refused, or the pin check failed
  Unreachable = 1,        // no answer, or an answer that is not what it should be
  CredentialsRefused = 2,
  SecretKeyCheck = 3,
  OvixNotLinked = 4,      // with the e-mail Ovix reported
  OvixOtherAccount = 5,
  Conflict = 6,
  HistoryMismatch = 7,
  NoSession = 8,
  OvixCancelled = 9,      // cancelled by the owner or timed out
  OvixFailed = 10,
  NoOvix = 11,
  ServerError = 12,       // with a text
  Local = 13,             // with the storage error kind
};

inline constexpr uint8_t SYNC_SUCCESS_BYTE = 14;

struct [[nodiscard]] SyncError {
  SyncErrorKind kind = SyncErrorKind::Unreachable;
  std::string text;
  uint8_t storage = 0;  // kind 13 only

  friend bool operator==(SyncError const&, SyncError const&) = default;
};

inline SyncError sync_error(SyncErrorKind kind, std::string text = {}) { return SyncError{kind, std::move(text), 0}; }

// A wrong password (storage kind 0) is refused credentials; every other storage kind k is
// kind 13 carrying k.
SyncError from_storage(host::UnlockError error);
// Sealed data that does not open is a history mismatch, a failed Secret Key check is kind 3,
// everything else (no randomness included) is kind 13 carrying 1.
SyncError from_core(CoreError error);
// No random bytes: kind 13 carrying 1.
SyncError no_randomness();

}  // namespace kelvane::sync
