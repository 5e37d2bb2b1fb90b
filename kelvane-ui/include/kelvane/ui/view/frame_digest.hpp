// What a pass of the frame draws, reduced to a keyed hash: each drawing call with all that decides
// its pixels (the shape or text, its place, colours, style, width limit and the clip in force),
// after the canvas's size and scale. Two passes with the same digest draw the same pixels, so a
// repaint that would draw what the window already holds may show those pixels instead of drawing
// them again. The key is the process's own and random: a digest of a frame that shows a secret
// tells nothing of it, and no frame can be made to match another.
#pragma once
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvane::view {

using FrameDigestBytes = std::array<uint8_t, 32>;

class FrameDigest {
 public:
  FrameDigest() = default;
  FrameDigest(FrameDigest const&) = delete;
  FrameDigest& operator=(FrameDigest const&) = delete;
  ~FrameDigest();

  // Starts the digest of a pass over a canvas of this size and scale.
  void begin(int32_t width, int32_t height, int32_t scale);
  void add(void const* bytes, std::size_t size);
  template <class Number>
  void add_number(Number n) {
    add(&n, sizeof n);
  }
  // The pass drew something the digest cannot follow (colours chosen character by character,
  // the note's own drawing): its digest then matches no other.
  void give_up() { followed_ = false; }
  bool followed() const { return followed_; }
  // What was added since begin(); none when the pass gave up or no key could be drawn.
  std::optional<FrameDigestBytes> finish();

 private:
  void flush();
  crypto_generichash_state state_{};
  std::array<uint8_t, 512> pending_{};
  std::size_t pending_size_ = 0;
  bool followed_ = false;
};

}  // namespace kelvane::view
