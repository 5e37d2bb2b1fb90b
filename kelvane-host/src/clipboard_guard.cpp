#include "kelvane/host/clipboard_guard.hpp"

#include <limits>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"

namespace kelvane::host {

namespace {

crypto::Key keyed_digest(ClipboardGuard const& guard, std::span<uint8_t const> text) {
  return crypto::hkdf32(guard.key.span(), text, std::span<uint8_t const>(labels::CLIPBOARD));
}

std::span<uint8_t const> bytes_of(std::string_view text) {
  return {reinterpret_cast<uint8_t const*>(text.data()), text.size()};
}

// Whether the clear delay has passed. Times are compared without subtracting them first, so
// that no pair of 64-bit times can overflow.
bool due(ClipboardGuard const& guard, int64_t now_ms) {
  if (now_ms < guard.copied_at) return true;  // the clock went backwards
  auto elapsed = static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(guard.copied_at);
  return guard.clear_after < 0 || elapsed >= static_cast<uint64_t>(guard.clear_after);
}

int64_t saturating_minus(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::min()
                                                       : std::numeric_limits<int64_t>::max();
  return out;
}

// What the read handed over: whether the clipboard still holds the copied secret.
struct Comparison {
  ClipboardGuard const* guard;
  bool same = false;

  static void take(void* context, std::span<uint8_t> text) {
    auto& self = *static_cast<Comparison*>(context);
    crypto::Key read_digest = keyed_digest(*self.guard, text);
    self.same = crypto::ct_eq(read_digest.span(), self.guard->digest.span());
    platform::secure_zero(text);
  }
};

}  // namespace

std::expected<ClipboardGuard, CoreError> ClipboardGuard::create(platform::RandomSource const& random) {
  ClipboardGuard guard;
  if (!platform::random_fill(random, guard.key.span())) return std::unexpected(CoreError::NoRandomness);
  return guard;
}

bool ClipboardGuard::copy(Clipboard const& clipboard, std::string_view text, bool secret, int64_t now_ms) {
  if (!clipboard.set_text(clipboard.context, text, secret)) return false;
  failures = 0;
  if (!secret) {
    armed = false;
    return true;
  }
  crypto::Key text_digest = keyed_digest(*this, bytes_of(text));
  digest = text_digest;
  copied_at = now_ms;
  armed = true;
  return true;
}

bool ClipboardGuard::poll(Clipboard const& clipboard, int64_t now_ms, bool force) {
  if (!armed) return false;
  if (!force && !due(*this, now_ms)) return false;

  Comparison comparison{this};
  switch (clipboard.get_text(clipboard.context, ClipboardTextSink{&Comparison::take, &comparison})) {
    case ClipboardRead::Nothing:
      armed = false;
      failures = 0;
      return false;
    case ClipboardRead::Failed:
      if (failures < 255) ++failures;
      if (failures >= CLIPBOARD_MAX_FAILED_READS) {
        armed = false;
        failures = 0;
      } else if (force) {
        copied_at = saturating_minus(now_ms, clear_after);
      }
      return false;
    case ClipboardRead::Text:
      break;
  }
  armed = false;
  failures = 0;
  if (!comparison.same) return false;  // the person has copied something else since; it stays
  clipboard.clear(clipboard.context);
  return true;
}

}  // namespace kelvane::host
