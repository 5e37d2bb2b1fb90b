#include "kelvane/broker/identity.hpp"

#include <mutex>

#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::broker {

namespace {

// A sealed 32-byte seed is a few dozen bytes; a larger file is not one.
constexpr std::size_t MAX_IDENTITY_FILE = 4096;

std::mutex& identity_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::optional<sign::SigningKey> load_identity(std::filesystem::path const& data_dir,
                                              platform::RandomSource const& random) {
  std::filesystem::path const path = data_dir / IDENTITY_FILE;
  if (auto sealed = platform::read_file(path, MAX_IDENTITY_FILE))
    if (auto key = sign::unprotect_signing_key(*sealed)) return std::move(*key);

  auto key = sign::new_signing_key(random);
  if (!key) return std::nullopt;
  if (auto sealed = sign::protect_signing_key(*key)) (void)host::write_atomic(path, *sealed);
  return std::move(*key);
}

std::optional<sign::SigningKey> identity(std::filesystem::path const& data_dir, platform::RandomSource const& random) {
  std::lock_guard lock(identity_lock());
  return load_identity(data_dir, random);
}

}  // namespace kelvane::broker
