#include "kelvane/platform/data_protection.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvane/platform/files.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t BLOB_VERSION = 1;
constexpr std::size_t NONCE_SIZE = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_SIZE = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(DP_OVERHEAD == 1 + NONCE_SIZE + TAG_SIZE);
static_assert(DP_KEY_SIZE == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Fixed once: changing it makes every blob sealed before unreadable.
constexpr std::string_view AD_LABEL = "Kelvane data protection v1";

using Key = SecretBuffer<DP_KEY_SIZE>;

std::unexpected<DpFailure> dp_fail(DpError kind, int code = 0) { return std::unexpected(DpFailure{kind, code}); }

// An XDG base folder must be absolute; a relative or empty value counts as unset.
char const* absolute_env(char const* name) {
  char const* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::vector<uint8_t> associated_data(std::span<uint8_t const> entropy) {
  std::vector<uint8_t> ad(AD_LABEL.size() + entropy.size());
  std::copy(entropy.begin(), entropy.end(), std::copy(AD_LABEL.begin(), AD_LABEL.end(), ad.begin()));
  return ad;
}

// Reads the key, refusing anything another user could have planted or read: a link, a file not
// owned by us, one with group or other bits, or one of the wrong size.
std::expected<void, DpFailure> read_key(fs::path const& path, Key& key) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP ? dp_fail(DpError::KeyRefused) : dp_fail(DpError::KeyFile, errno);
  File file(fd);

  struct stat st{};
  if (::fstat(fd, &st) != 0) return dp_fail(DpError::KeyFile, errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(DP_KEY_SIZE))
    return dp_fail(DpError::KeyRefused);

  std::size_t filled = 0;
  while (filled < DP_KEY_SIZE) {
    ssize_t got = ::read(fd, key.data() + filled, DP_KEY_SIZE - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      key.wipe();
      return got < 0 ? dp_fail(DpError::KeyFile, errno) : dp_fail(DpError::KeyRefused);
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

// A name no other creator uses at the same moment, for the fully written key before it is
// published under its real name.
fs::path private_temp_name(fs::path const& folder) {
  static std::atomic<unsigned> counter{0};
  return folder / (std::string(DP_KEY_FILE_NAME) + "." + std::to_string(::getpid()) + "." +
                   std::to_string(counter.fetch_add(1)) + ".new");
}

// Publishes a new key with link(2): the name appears only with all 32 bytes behind it, and only
// one of two racing creators wins it. The loser reads the winner's key.
std::expected<void, DpFailure> make_key(fs::path const& folder, fs::path const& path, RandomSource const& random,
                                        Key& key) {
  if (!random_fill(random, key.span())) return dp_fail(DpError::NoRandomness);
  fs::path temp = private_temp_name(folder);
  auto file = create_file(temp, Create::Exclusive);
  if (!file) {
    key.wipe();
    return dp_fail(DpError::KeyFile, file.error().code);
  }
  auto written = write_all(*file, key.span());
  if (written) written = sync_file(*file);
  if (written) written = close_file(*file);
  if (written) written = link_file(temp, path);
  static_cast<void>(remove_file(temp));
  if (!written) {
    key.wipe();
    if (written.error().op == FileOp::Link && written.error().code == EEXIST) return read_key(path, key);
    return dp_fail(DpError::KeyFile, written.error().code);
  }
  if (auto synced = sync_folder(folder); !synced) {
    // The key may not survive a crash; a blob sealed under it must not be handed out.
    key.wipe();
    return dp_fail(DpError::KeyFile, synced.error().code);
  }
  return {};
}

// A key folder that another user owns or may write is refused before the key in it is read or
// made: whoever can write the folder can remove the key or put their own in its place. A folder
// not there yet passes (it is made 0700).
std::expected<void, DpFailure> check_key_folder(fs::path const& folder) {
  auto fault = folder_fault(folder);
  if (!fault) return fault.error().code == ENOENT ? std::expected<void, DpFailure>{}
                                                  : dp_fail(DpError::KeyFile, fault.error().code);
  if (*fault != FolderFault::None) return dp_fail(DpError::FolderRefused);
  return {};
}

std::expected<fs::path, DpFailure> key_path() {
  auto folder = dp_key_folder();
  if (!folder) return std::unexpected(folder.error());
  if (auto checked = check_key_folder(*folder); !checked) return std::unexpected(checked.error());
  return *folder / DP_KEY_FILE_NAME;
}

}  // namespace

std::expected<fs::path, DpFailure> dp_key_folder() {
  if (char const* state = absolute_env("XDG_STATE_HOME")) return fs::path(state) / "Marloft" / "Kelvane";
  if (char const* home = absolute_env("HOME")) return fs::path(home) / ".local" / "state" / "Marloft" / "Kelvane";
  return dp_fail(DpError::NoKeyFolder);
}

std::expected<std::vector<uint8_t>, DpFailure> dp_protect(std::span<uint8_t const> plain,
                                                          std::span<uint8_t const> entropy,
                                                          RandomSource const& random) {
  if (sodium_init() < 0) return dp_fail(DpError::NoRandomness);
  auto folder = dp_key_folder();
  if (!folder) return std::unexpected(folder.error());
  if (auto checked = check_key_folder(*folder); !checked) return std::unexpected(checked.error());
  fs::path path = *folder / DP_KEY_FILE_NAME;

  Key key;
  auto loaded = read_key(path, key);
  if (!loaded && loaded.error() == DpFailure{DpError::KeyFile, ENOENT}) {
    if (auto made = make_folders(*folder); !made) return dp_fail(DpError::KeyFile, made.error().code);
    loaded = make_key(*folder, path, random, key);
  }
  if (!loaded) return std::unexpected(loaded.error());

  std::vector<uint8_t> blob(DP_OVERHEAD + plain.size());
  blob[0] = BLOB_VERSION;
  uint8_t* nonce = blob.data() + 1;
  if (!random_fill(random, std::span<uint8_t>(nonce, NONCE_SIZE))) return dp_fail(DpError::NoRandomness);
  auto ad = associated_data(entropy);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NONCE_SIZE, &sealed_size, plain.data(), plain.size(),
                                             ad.data(), ad.size(), nullptr, nonce, key.data());
  return blob;
}

std::expected<std::size_t, DpFailure> dp_unprotect(std::span<uint8_t const> blob,
                                                   std::span<uint8_t const> entropy,
                                                   std::span<uint8_t> plain_out) {
  secure_zero(plain_out);
  if (sodium_init() < 0) return dp_fail(DpError::NoRandomness);
  if (blob.size() < DP_OVERHEAD || blob[0] != BLOB_VERSION) return dp_fail(DpError::DoesNotOpen);
  std::size_t plain_size = blob.size() - DP_OVERHEAD;
  if (plain_out.size() < plain_size) return dp_fail(DpError::NoSpace);

  auto path = key_path();
  if (!path) return std::unexpected(path.error());
  Key key;
  if (auto loaded = read_key(*path, key); !loaded) return std::unexpected(loaded.error());

  uint8_t const* nonce = blob.data() + 1;
  auto ad = associated_data(entropy);
  unsigned long long opened_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain_out.data(), &opened_size, nullptr, nonce + NONCE_SIZE,
                                                 blob.size() - 1 - NONCE_SIZE, ad.data(), ad.size(), nonce,
                                                 key.data()) != 0) {
    secure_zero(plain_out);
    return dp_fail(DpError::DoesNotOpen);
  }
  return static_cast<std::size_t>(opened_size);
}

}  // namespace kelvane::platform
