#include "kelvane/ui/view/frame_digest.hpp"

#include <algorithm>
#include <cstring>

#include "kelvane/platform/random.hpp"

namespace kelvane::view {

namespace {

struct DigestKey {
  std::array<uint8_t, crypto_generichash_KEYBYTES> bytes{};
  bool drawn = false;
};

// Drawn once per process, at the first digest.
DigestKey const& digest_key() {
  static DigestKey const key = [] {
    DigestKey k;
    k.drawn = platform::random_fill(platform::os_random(), k.bytes);
    return k;
  }();
  return key;
}

}  // namespace

FrameDigest::~FrameDigest() {
  sodium_memzero(&state_, sizeof state_);
  sodium_memzero(pending_.data(), pending_.size());
}

void FrameDigest::begin(int32_t width, int32_t height, int32_t scale) {
  DigestKey const& key = digest_key();
  pending_size_ = 0;
  followed_ = key.drawn && crypto_generichash_init(&state_, key.bytes.data(), key.bytes.size(), 32) == 0;
  add_number(width);
  add_number(height);
  add_number(scale);
}

void FrameDigest::add(void const* bytes, std::size_t size) {
  if (!followed_) return;
  auto const* from = static_cast<uint8_t const*>(bytes);
  while (size > 0) {
    if (pending_size_ == pending_.size()) flush();
    std::size_t const n = std::min(size, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, from, n);
    pending_size_ += n;
    from += n;
    size -= n;
  }
}

void FrameDigest::flush() {
  crypto_generichash_update(&state_, pending_.data(), pending_size_);
  sodium_memzero(pending_.data(), pending_size_);
  pending_size_ = 0;
}

std::optional<FrameDigestBytes> FrameDigest::finish() {
  if (!followed_) {
    sodium_memzero(&state_, sizeof state_);
    sodium_memzero(pending_.data(), pending_size_);
    pending_size_ = 0;
    return std::nullopt;
  }
  flush();
  FrameDigestBytes out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  sodium_memzero(&state_, sizeof state_);
  followed_ = false;
  return out;
}

}  // namespace kelvane::view
