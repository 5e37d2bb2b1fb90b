// Counting allocations in a test program: replaces the global allocation functions with ones
// that count, and under AddressSanitizer also counts every malloc (C libraries such as ICU and
// OpenSSL allocate that way). Include it in exactly one source file of a test program: it
// defines the program's operator new.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_COUNT_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_COUNT_MALLOC 1
#endif
#endif
#if defined(KELVANE_COUNT_MALLOC)
// From the sanitizer runtime (sanitizer/allocator_interface.h, which not every compiler ships).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace kelvane::support {

inline std::atomic<long> allocations{0};

#if defined(KELVANE_COUNT_MALLOC)
inline void on_malloc(const volatile void*, std::size_t) { ++allocations; }
inline void on_free(const volatile void*) {}
[[maybe_unused]] inline int const malloc_hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
inline constexpr bool counts_malloc = true;
#else
inline constexpr bool counts_malloc = false;
#endif

inline void* counted(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

template <class F>
long allocations_during(F&& operation) {
  long before = allocations.load();
  operation();
  return allocations.load() - before;
}

}  // namespace kelvane::support

void* operator new(std::size_t size) { return kelvane::support::counted(size); }
void* operator new[](std::size_t size) { return kelvane::support::counted(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  ++kelvane::support::allocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  ++kelvane::support::allocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
