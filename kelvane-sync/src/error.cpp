#include "kelvane/sync/error.hpp"

namespace kelvane::sync {

SyncError from_storage(host::UnlockError error) {
  if (error == host::UnlockErrorKind::WrongPassword) return sync_error(SyncErrorKind::CredentialsRefused);
  return SyncError{SyncErrorKind::Local, {}, static_cast<uint8_t>(error.kind)};
}

SyncError from_core(CoreError error) {
  if (error == CoreError::DoesNotOpen) return sync_error(SyncErrorKind::HistoryMismatch);
  if (error == CoreError::SecretKeyNotValid) return sync_error(SyncErrorKind::SecretKeyCheck);
  return SyncError{SyncErrorKind::Local, {}, 1};
}

SyncError no_randomness() { return SyncError{SyncErrorKind::Local, {}, 1}; }

}  // namespace kelvane::sync
