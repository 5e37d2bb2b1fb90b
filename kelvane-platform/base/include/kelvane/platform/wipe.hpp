// The one routine every wipe of a secret goes through: stores the optimiser may not remove.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace kelvane::platform
