// The clipboard guard: puts texts on the clipboard and takes a copied secret off it again after
// 30 seconds, but only while the clipboard still holds that same secret. It remembers the
// secret only as a digest keyed with a random key of its own, never as the text.
//
// The desktop makes one guard at start-up, copies through it, polls it on its periodic tick and
// forces a poll when the vault is locked. UI thread only; the guard is not shared.
#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "kelvane/core/error.hpp"
#include "kelvane/host/desktop_services.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host {

inline constexpr int64_t CLIPBOARD_CLEAR_AFTER_MS = 30000;

// After this many failed reads in a row the guard gives up and leaves the clipboard alone.
inline constexpr uint8_t CLIPBOARD_MAX_FAILED_READS = 20;

struct ClipboardGuard {
  bool armed = false;                 // a copied secret may still be on the clipboard
  platform::SecretBuffer<32> digest;  // keyed digest of the copied secret
  int64_t copied_at = 0;              // milliseconds of the caller's clock
  platform::SecretBuffer<32> key;     // drawn at creation; never leaves the guard
  int64_t clear_after = CLIPBOARD_CLEAR_AFTER_MS;
  uint8_t failures = 0;               // failed reads since the last good read or copy

  // An unarmed guard with a fresh key; NoRandomness when the key cannot be drawn.
  [[nodiscard]] static std::expected<ClipboardGuard, CoreError> create(platform::RandomSource const& random = platform::os_random());

  // Puts the text on the clipboard. A secret arms the guard with its digest and the time; any
  // other text disarms it, so a later poll never touches what the person copied since. False
  // when the clipboard did not take the text; the guard is then left as it was.
  bool copy(Clipboard const& clipboard, std::string_view text, bool secret, int64_t now_ms);

  // Clears the clipboard when the guard is armed, the delay is up (a clock that went backwards
  // counts as up; force ignores the delay) and the clipboard still holds the copied secret.
  // Any read that works disarms the guard; a failed read is counted and, at the 20th, disarms
  // it; a forced poll whose read failed leaves the guard due at once. True when it cleared.
  bool poll(Clipboard const& clipboard, int64_t now_ms, bool force);

  // Forgets the copied secret, for when the owner turned clearing off.
  void disarm() { armed = false; }
};

}  // namespace kelvane::host
