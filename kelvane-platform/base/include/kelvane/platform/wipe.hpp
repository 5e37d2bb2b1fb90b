// The one routine every wipe of a secret goes through: stores the optimiser may not remove.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvane::platform {

void secure_zero(void* data, std::size_t size);

inline void secure_zero(std::span<uint8_t> bytes) { secure_zero(bytes.data(), bytes.size()); }

// A fixed array that is wiped when it goes away. Secrets (keys, seeds, Argon2 outputs) live in
// these so that every early return wipes them too.
template <std::size_t N>
struct SecretBuffer {
  uint8_t bytes[N] = {};

  SecretBuffer() = default;
  SecretBuffer(SecretBuffer const& other) { for (std::size_t i = 0; i < N; ++i) bytes[i] = other.bytes[i]; }
  SecretBuffer& operator=(SecretBuffer const& other) {
    if (this != &other) for (std::size_t i = 0; i < N; ++i) bytes[i] = other.bytes[i];
    return *this;
  }
  ~SecretBuffer() { secure_zero(bytes, N); }

  std::span<uint8_t, N> span() { return std::span<uint8_t, N>(bytes, N); }
  std::span<uint8_t const, N> span() const { return std::span<uint8_t const, N>(bytes, N); }
  uint8_t* data() { return bytes; }
  uint8_t const* data() const { return bytes; }
  static constexpr std::size_t size() { return N; }
  void wipe() { secure_zero(bytes, N); }
};

// An allocator that wipes every block before it gives it back. For heap buffers whose size is
// known only at run time and that hold a secret, or may: a command's environment and output, the
// values redaction looks for. A container that grows frees its old block through here too, so no
// copy is left behind in freed memory. Characters a short string keeps inside the string object
// itself are not on the heap of their own: keep such strings in a wiped container as well.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class U>
  WipingAllocator(WipingAllocator<U> const&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    secure_zero(block, count * sizeof(T));
    std::allocator<T>{}.deallocate(block, count);
  }

  template <class U>
  friend bool operator==(WipingAllocator const&, WipingAllocator<U> const&) noexcept {
    return true;
  }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

template <class T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

}  // namespace kelvane::platform
