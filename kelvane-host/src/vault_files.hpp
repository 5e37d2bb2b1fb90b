// Small pieces the vault's source files share: the error value, heap work buffers that are
// wiped before they are freed, the manifest slot of a counter and the health key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host::detail {

inline std::unexpected<UnlockError> damaged(StorageCause cause = StorageCause::Unknown) {
  return std::unexpected(UnlockError{UnlockErrorKind::Damaged, cause});
}
// The storage cause of a vault core failure.
inline std::unexpected<UnlockError> damaged(CoreError error) {
  switch (error) {
    case CoreError::NoRandomness: return damaged(StorageCause::NoRandomness);
    case CoreError::DoesNotOpen: return damaged(StorageCause::DoesNotOpen);
    case CoreError::KeyDerivationFailed: return damaged(StorageCause::NoMemory);
    default: return damaged(StorageCause::NotOurs);
  }
}
inline std::unexpected<UnlockError> file_failed(platform::FileError error) {
  return std::unexpected(UnlockError{UnlockErrorKind::Damaged, StorageCause::FileFailed, error});
}

// A heap buffer of a size known only at run time (segments, records), zeroed when made and
// wiped over its whole size before it is freed. Empty when the memory could not be had.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t size) : bytes_(new (std::nothrow) uint8_t[size]()), size_(bytes_ ? size : 0) {}
  ~WipedBytes() {
    if (bytes_) platform::secure_zero(bytes_.get(), size_);
  }
  WipedBytes(WipedBytes const&) = delete;
  WipedBytes& operator=(WipedBytes const&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  std::span<uint8_t> span() { return {bytes_.get(), size_}; }
  std::span<uint8_t const> first(std::size_t n) const { return {bytes_.get(), n}; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t size_;
};

// Counters alternate in parity, so a new manifest never replaces the current one.
inline std::filesystem::path manifest_path(std::filesystem::path const& folder, uint64_t counter) {
  return folder / (counter % 2 == 0 ? MANIFEST_A_FILE : MANIFEST_B_FILE);
}

inline std::filesystem::path segment_path(std::filesystem::path const& folder, uint32_t number) {
  return folder / std::string(store::segment_file_name(number).as_str());
}

// The manifest a vault folder holds: the higher counter of the two slots that open (A on a
// tie). Empty only when both files are absent; Damaged when a slot cannot be read, or when
// neither opens.
[[nodiscard]] std::expected<store::Manifest, UnlockError> choose_manifest(std::filesystem::path const& folder,
                                                                          crypto::KeyView local_storage_key,
                                                                          Id const& account_id);

// CVSYNC.BIN of a vault folder; none when it is missing, unreadable or does not open.
std::optional<store::SyncState> read_sync_state_file(std::filesystem::path const& folder,
                                                     crypto::KeyView local_storage_key, Id const& account_id);

// The key of the password-reuse digests.
inline crypto::Key derive_health_key(crypto::KeyView vault_key, Id const& account_id) {
  return crypto::hkdf32(account_id, vault_key, std::span<uint8_t const>(labels::HEALTH));
}

}  // namespace kelvane::host::detail
