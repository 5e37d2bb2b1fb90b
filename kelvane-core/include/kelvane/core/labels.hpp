// The fixed labels mixed into keys, associated data, digests and signed messages. Each is a
// constant ASCII text of a fixed width. These values are part of the file formats: changing
// one makes every existing vault, signature and Secret Key check unreadable, so a label is
// never edited, only added.
//
// To add a label: define it below with `ascii("...")`, assert its width, and list it in
// `ALL` so the test that no label is a prefix of another covers it too.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::labels {

// The label's bytes without a terminator. A character outside printable ASCII does not compile.
template <std::size_t N>
consteval std::array<uint8_t, N - 1> ascii(char const (&text)[N]) {
  std::array<uint8_t, N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (text[i] < 0x20 || text[i] > 0x7E) throw "a label is printable ASCII";
    out[i] = static_cast<uint8_t>(text[i]);
  }
  return out;
}

// Key hierarchy, sealed boxes and the Secret Key.
inline constexpr auto KEYSET = ascii("Kelvane keyset v1");                  // keyset record AD
inline constexpr auto ITEM_KEY = ascii("Kelvane item key v1");              // item-key box AD
inline constexpr auto ACCOUNT_UNLOCK = ascii("Kelvane account unlock v1");  // HKDF info
inline constexpr auto SERVER_AUTH = ascii("Kelvane server auth v1");        // HKDF info
inline constexpr auto LOCAL_STORAGE = ascii("Kelvane local storage v1");    // HKDF info
inline constexpr auto SEALED_BOX_PREFIX = ascii("Kelvane box v1: ");        // HKDF info, then the purpose
inline constexpr auto VAULT_KEY_PURPOSE = ascii("vault key");               // purpose of the vault-key box
inline constexpr auto SECRET_KEY_CHECK = ascii("Kelvane Secret Key check v1");  // check-character digest
static_assert(KEYSET.size() == 17);
static_assert(ITEM_KEY.size() == 19);
static_assert(ACCOUNT_UNLOCK.size() == 25);
static_assert(SERVER_AUTH.size() == 22);
static_assert(LOCAL_STORAGE.size() == 24);
static_assert(SEALED_BOX_PREFIX.size() == 16);
static_assert(VAULT_KEY_PURPOSE.size() == 9);
static_assert(SECRET_KEY_CHECK.size() == 27);

// The item record and the vault files.
inline constexpr auto ITEM = ascii("Kelvane item v1");          // sealed item record AD
inline constexpr auto MANIFEST = ascii("Kelvane manifest v1");  // manifest AD
inline constexpr auto SEGMENT = ascii("Kelvane segment v1");    // segment file AD
inline constexpr auto SYNC_STATE = ascii("Kelvane sync v1");    // sync-state file AD
static_assert(ITEM.size() == 15);
static_assert(MANIFEST.size() == 19);
static_assert(SEGMENT.size() == 18);
static_assert(SYNC_STATE.size() == 15);

// Sync records.
inline constexpr auto RECORD_KEY = ascii("Kelvane record key v1");      // record key block AD
inline constexpr auto HEAD = ascii("Kelvane head v1");                  // head hash and head message
inline constexpr auto REQUEST = ascii("Kelvane request v1");            // request signing input
inline constexpr auto DEVICE_CERT = ascii("Kelvane device cert v1");    // device certificate message
inline constexpr auto ACCOUNT_CERT = ascii("Kelvane account cert v1");  // account certificate message
inline constexpr auto DEVICE_LABEL = ascii("Kelvane device label v1");  // sealed device label
static_assert(RECORD_KEY.size() == 21);
static_assert(HEAD.size() == 15);
static_assert(REQUEST.size() == 18);
static_assert(DEVICE_CERT.size() == 22);
static_assert(ACCOUNT_CERT.size() == 23);
static_assert(DEVICE_LABEL.size() == 23);

// Local storage.
inline constexpr auto HEALTH = ascii("Kelvane health v1");                             // HKDF info of the health key
inline constexpr auto QUICK_UNLOCK_SIGNING = ascii("Kelvane quick signer v1");         // quick-unlock file
inline constexpr auto QUICK_UNLOCK_KEY_DERIVATION = ascii("Kelvane quick derive v1");  // quick-unlock file
inline constexpr auto QUICK_UNLOCK_BINDING = ascii("Kelvane quick binder v1");         // quick-unlock file
inline constexpr auto CLIPBOARD = ascii("Kelvane clipbd v1");                          // HKDF info of the clipboard digest
static_assert(HEALTH.size() == 17);
static_assert(QUICK_UNLOCK_SIGNING.size() == 23);
static_assert(QUICK_UNLOCK_KEY_DERIVATION.size() == 23);
static_assert(QUICK_UNLOCK_BINDING.size() == 23);
static_assert(CLIPBOARD.size() == 17);

// Every label, so a test can check that none is a prefix of another: associated data is
// concatenated without separators, and a label that began another could let the ids behind
// it pass for the rest of the longer label.
inline constexpr std::span<uint8_t const> ALL[] = {
    KEYSET, ITEM_KEY, ACCOUNT_UNLOCK, SERVER_AUTH, LOCAL_STORAGE, SEALED_BOX_PREFIX,
    VAULT_KEY_PURPOSE, SECRET_KEY_CHECK, ITEM, MANIFEST, SEGMENT, SYNC_STATE, RECORD_KEY, HEAD,
    REQUEST, DEVICE_CERT, ACCOUNT_CERT, DEVICE_LABEL, HEALTH, QUICK_UNLOCK_SIGNING,
    QUICK_UNLOCK_KEY_DERIVATION, QUICK_UNLOCK_BINDING, CLIPBOARD,
};

}  // namespace kelvane::labels
