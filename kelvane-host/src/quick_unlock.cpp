#include "kelvane/host/quick_unlock.hpp"

#include <cstring>

#include "kelvane/core/labels.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t MAGIC[4] = {'K', 'Q', '1', 0x00};
constexpr std::size_t CHALLENGE_AT = 4;
constexpr std::size_t BOX_AT = CHALLENGE_AT + QUICK_UNLOCK_CHALLENGE_BYTES;
constexpr std::size_t BOX_BYTES = crypto::KEY_BYTES + crypto::SEAL_OVERHEAD;
static_assert(BOX_AT + BOX_BYTES == QUICK_UNLOCK_FILE_SIZE);

using Challenge = std::span<uint8_t const, QUICK_UNLOCK_CHALLENGE_BYTES>;

QuickUnlockError os_failure(platform::FileError const& error) {
  char buffer[256];
  // The GNU strerror_r, which may answer a static text instead of filling the buffer.
  return QuickUnlockError::failed(::strerror_r(error.code, buffer, sizeof buffer));
}

// A signature over signing label || challenge, kept in a buffer that wipes itself.
struct Signature {
  platform::SecretBuffer<QUICK_UNLOCK_MAX_SIGNATURE> bytes;
  std::size_t size = 0;
};

std::expected<void, QuickUnlockError> sign_challenge(QuickUnlockSigner const& signer, Challenge challenge,
                                                     Signature& out) {
  std::array<uint8_t, labels::QUICK_UNLOCK_SIGNING.size() + QUICK_UNLOCK_CHALLENGE_BYTES> message;
  std::memcpy(message.data(), labels::QUICK_UNLOCK_SIGNING.data(), labels::QUICK_UNLOCK_SIGNING.size());
  std::memcpy(message.data() + labels::QUICK_UNLOCK_SIGNING.size(), challenge.data(), challenge.size());
  auto size = signer.sign(signer.context, message, out.bytes.span());
  if (!size) return std::unexpected(size.error());
  if (*size > QUICK_UNLOCK_MAX_SIGNATURE || *size < QUICK_UNLOCK_MIN_SIGNATURE) {
    out.bytes.wipe();
    return std::unexpected(QuickUnlockError::failed("Windows Hello gave no usable signature"));
  }
  out.size = *size;
  return {};
}

crypto::Key box_key(Challenge challenge, Signature const& signature) {
  return crypto::hkdf32(challenge, std::span<uint8_t const>(signature.bytes.data(), signature.size),
                        std::span<uint8_t const>(labels::QUICK_UNLOCK_KEY_DERIVATION));
}

// What the box is bound to: the binding label and the account id.
struct BoxBinding {
  std::span<uint8_t const> parts[2];
  explicit BoxBinding(Id const& account_id) : parts{labels::QUICK_UNLOCK_BINDING, account_id} {}
  crypto::Parts view() const { return parts; }
};

// Opens the box of a QUICK.BIN into key; false when it does not open.
bool open_box(crypto::KeyView key, Id const& account_id, std::span<uint8_t const> box, crypto::Key& out) {
  BoxBinding binding(account_id);
  auto opened = crypto::aead_open(key, binding.view(), box, out.span());
  return opened && *opened == crypto::KEY_BYTES;
}

}  // namespace

std::expected<Id, QuickUnlockError> quick_unlock_header(fs::path const& vault_folder) {
  std::array<uint8_t, store::HEADER_SIZE> file{};
  auto size = platform::read_file_into(vault_folder / VAULT_HEAD_FILE, file);
  // A file too long to be a header was read well enough to know it is not one.
  if (!size && size.error().code != EFBIG) return std::unexpected(os_failure(size.error()));
  if (!size) return std::unexpected(QuickUnlockError::failed("the account header is damaged"));
  // The parsed header wipes its two texts when it goes away.
  auto header = store::read_header(std::span<uint8_t const>(file.data(), *size));
  if (!header) return std::unexpected(QuickUnlockError::failed("the account header is damaged"));
  return header->account_id;
}

std::expected<void, QuickUnlockError> enable_quick_unlock(fs::path const& vault_folder,
                                                          QuickUnlockSigner const& signer,
                                                          crypto::KeyView account_unlock_key,
                                                          platform::RandomSource const& random) {
  auto account_id = quick_unlock_header(vault_folder);
  if (!account_id) return std::unexpected(account_id.error());

  std::array<uint8_t, QUICK_UNLOCK_FILE_SIZE> file{};
  std::memcpy(file.data(), MAGIC, sizeof MAGIC);
  auto challenge_out = std::span(file).subspan<CHALLENGE_AT, QUICK_UNLOCK_CHALLENGE_BYTES>();
  if (!platform::random_fill(random, challenge_out))
    return std::unexpected(QuickUnlockError::failed("no randomness from the OS"));
  Challenge challenge = challenge_out;
  auto box = std::span(file).subspan<BOX_AT, BOX_BYTES>();

  {
    Signature first;
    if (auto signed_once = sign_challenge(signer, challenge, first); !signed_once)
      return std::unexpected(signed_once.error());
    crypto::Key first_key = box_key(challenge, first);
    BoxBinding binding(*account_id);
    auto sealed = crypto::aead_seal(random, first_key.span(), binding.view(), account_unlock_key, box);
    if (!sealed || *sealed != BOX_BYTES) return std::unexpected(QuickUnlockError::failed("could not seal the key"));
  }

  // Windows Hello is expected to sign one message the same way every time; a computer where it
  // does not would write a file that never opens again, so that is found out now.
  {
    Signature second;
    if (auto signed_twice = sign_challenge(signer, challenge, second); !signed_twice)
      return std::unexpected(signed_twice.error());
    crypto::Key second_key = box_key(challenge, second);
    crypto::Key reopened;
    if (!open_box(second_key.span(), *account_id, box, reopened) ||
        !crypto::ct_eq(reopened.span(), account_unlock_key))
      return std::unexpected(QuickUnlockError::unstable());
  }

  auto written = platform::replace_file(vault_folder / QUICK_UNLOCK_FILE, vault_folder / QUICK_UNLOCK_TEMP_FILE,
                                        file, platform::Flush::No);
  if (!written) return std::unexpected(os_failure(written.error()));
  return {};
}

std::expected<crypto::Key, QuickUnlockError> open_quick_unlock(fs::path const& vault_folder,
                                                               QuickUnlockSigner const& signer) {
  auto account_id = quick_unlock_header(vault_folder);
  if (!account_id) return std::unexpected(account_id.error());

  // One byte more than the file's size, so that a longer file reads as the wrong size.
  std::array<uint8_t, QUICK_UNLOCK_FILE_SIZE + 1> file{};
  auto size = platform::read_file_into(vault_folder / QUICK_UNLOCK_FILE, file);
  bool too_long = !size && size.error().code == EFBIG;
  if (!size && !too_long) return std::unexpected(QuickUnlockError::key_changed());
  if (too_long || *size != QUICK_UNLOCK_FILE_SIZE || std::memcmp(file.data(), MAGIC, sizeof MAGIC) != 0)
    return std::unexpected(QuickUnlockError::failed("the quick-unlock file is damaged"));

  Challenge challenge = std::span(file).subspan<CHALLENGE_AT, QUICK_UNLOCK_CHALLENGE_BYTES>();
  Signature signature;
  if (auto signed_once = sign_challenge(signer, challenge, signature); !signed_once)
    return std::unexpected(signed_once.error());
  crypto::Key key = box_key(challenge, signature);
  crypto::Key account_unlock_key;
  if (!open_box(key.span(), *account_id, std::span(file).subspan<BOX_AT, BOX_BYTES>(), account_unlock_key))
    return std::unexpected(QuickUnlockError::key_changed());
  return account_unlock_key;
}

bool has_quick_unlock(fs::path const& vault_folder) {
  auto regular = platform::is_regular_file(vault_folder / QUICK_UNLOCK_FILE);
  return regular && *regular;
}

void remove_quick_unlock(fs::path const& vault_folder) {
  static_cast<void>(platform::remove_file(vault_folder / QUICK_UNLOCK_FILE));
  static_cast<void>(platform::remove_file(vault_folder / QUICK_UNLOCK_TEMP_FILE));
}

}  // namespace kelvane::host
