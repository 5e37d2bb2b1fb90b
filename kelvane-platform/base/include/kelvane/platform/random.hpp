// Where random bytes come from. Every nonce, key, salt and id is drawn through a RandomSource
// the caller passes, so tests can substitute a deterministic or a failing one.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::platform {

// fill() answers whether it filled `out`; a source that cannot draw says so, so a caller can turn
// a dead generator into an error instead of a crash.
struct RandomSource {
  bool (*fill)(void* context, std::span<uint8_t> out);
  void* context;
};

// Calls the source; true when `out` holds random bytes. A failed fill leaves the buffer zeroed so
// that no half-filled key is ever mistaken for a random one.
[[nodiscard]] bool random_fill(RandomSource const& source, std::span<uint8_t> out);

// The operating system's generator (getrandom). It reports failure and never aborts.
RandomSource os_random();

// Hands out the bytes of large draws from another source, so that the thousands of small draws
// of one vault write (a nonce per record and per key box) cost one call of that source per
// batch. Each byte is handed out once and wiped from the batch as it goes; what is left unused
// is wiped when the batch goes away. A failed draw of the source fails the draw that needed it.
// Lives on one thread, for the length of one operation.
class BatchedRandom {
 public:
  explicit BatchedRandom(RandomSource from) : from_(from) {}
  ~BatchedRandom();
  BatchedRandom(BatchedRandom const&) = delete;
  BatchedRandom& operator=(BatchedRandom const&) = delete;

  // A source that draws from this batch; valid while the batch lives.
  RandomSource source() { return RandomSource{&fill, this}; }

 private:
  static bool fill(void* context, std::span<uint8_t> out);

  RandomSource from_;
  std::array<uint8_t, 16384> batch_{};
  std::size_t next_ = 0;  // bytes before it are handed out (and wiped)
  std::size_t end_ = 0;   // bytes from it on were never drawn
};

}  // namespace kelvane::platform
