// What the desktop hands to the storage layer: the clipboard the clipboard guard works on, and
// the Windows Hello signer quick unlock builds its key from. Both are plain records of
// operations and a context, so a test can stand in for either with a few lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/clipboard.hpp"
#include "kelvane/platform/hello.hpp"

namespace kelvane::host {

// ---- clipboard ---------------------------------------------------------------------------

// The clipboard record lives in the platform base, so the desktop's system clipboard can give
// exactly this record; the storage layer knows it by these names.
using platform::Clipboard;
using platform::ClipboardRead;
using platform::ClipboardTextSink;

// ---- quick-unlock signer -----------------------------------------------------------------

enum class [[nodiscard]] QuickUnlockErrorKind : uint8_t {
  Canceled = 0,    // the person canceled the Windows Hello prompt or chose the password
  KeyChanged = 1,  // QUICK.BIN cannot be read or does not open, or the key credential is gone
  Unstable = 2,    // turning on only: a second signature did not rebuild the key
  Failed = 3,      // anything else, with a text
};

// The error of every quick-unlock operation and of the signer. The text is set for Unstable and
// Failed; the desktop chooses its own message by the kind and does not show the text.
struct [[nodiscard]] QuickUnlockError {
  QuickUnlockErrorKind kind = QuickUnlockErrorKind::Failed;
  FixedText<256> text;

  static QuickUnlockError canceled() { return {QuickUnlockErrorKind::Canceled, {}}; }
  static QuickUnlockError key_changed() { return {QuickUnlockErrorKind::KeyChanged, {}}; }
  static QuickUnlockError unstable();
  static QuickUnlockError failed(std::string_view text) { return {QuickUnlockErrorKind::Failed, FixedText<256>(text)}; }
};

inline constexpr std::size_t QUICK_UNLOCK_MAX_SIGNATURE = platform::HELLO_MAX_SIGNATURE;

// Signs a message with the quick-unlock key credential. Quick unlock relies only on the same
// message giving the same signature while the credential exists; it wipes the signature itself.
struct QuickUnlockSigner {
  // Writes the signature into `signature` and answers its length, or Canceled, KeyChanged
  // (the credential is gone) or Failed with a text.
  std::expected<std::size_t, QuickUnlockError> (*sign)(void* context, std::span<uint8_t const> message,
                                                       std::span<uint8_t, QUICK_UNLOCK_MAX_SIGNATURE> signature);
  void* context;
};

// The desktop's signer over a Windows Hello provider: a canceled prompt gives Canceled, a missing
// key credential KeyChanged, every other failure Failed with the provider's text. It keeps a
// pointer to the provider, which must outlive it.
QuickUnlockSigner hello_quick_unlock_signer(platform::HelloProvider const& hello);

}  // namespace kelvane::host
