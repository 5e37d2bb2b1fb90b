#include "kelvane/platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace kelvane::platform {

namespace {

constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels answer EINVAL
#endif

// Whole large pages, so the block's last part can be one as well.
std::size_t mapped_length(std::size_t bytes) { return (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE; }

}  // namespace

void* map_zeroed(std::size_t bytes, Prefault prefault) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * LARGE_PAGE) return nullptr;
  std::size_t const length = mapped_length(bytes);
  // Map one large page more than needed and cut the ends off, so the block starts on a large
  // page boundary; anonymous mappings come zeroed.
  void* raw = ::mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto const start = reinterpret_cast<std::uintptr_t>(raw);
  auto const aligned = (start + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
  if (aligned > start) ::munmap(raw, aligned - start);
  if (std::size_t const tail = start + length + LARGE_PAGE - (aligned + length); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* block = reinterpret_cast<void*>(aligned);

  // Both are requests: a kernel without large pages or without populate still gives a block.
  static_cast<void>(::madvise(block, length, MADV_HUGEPAGE));
  if (prefault == Prefault::Yes && ::madvise(block, length, MADV_POPULATE_WRITE) != 0) {
    long const page = ::sysconf(_SC_PAGESIZE);
    auto* bytes_of = static_cast<unsigned char volatile*>(block);
    for (std::size_t at = 0; at < length; at += static_cast<std::size_t>(page > 0 ? page : 4096)) bytes_of[at] = 0;
  }
  return block;
}

void prefault(void* data, std::size_t bytes) {
  if (data == nullptr || bytes == 0) return;
  long const page_size = ::sysconf(_SC_PAGESIZE);
  auto const page = static_cast<std::uintptr_t>(page_size > 0 ? page_size : 4096);
  auto const start = reinterpret_cast<std::uintptr_t>(data) / page * page;
  auto const end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  static_cast<void>(::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE));
}

void unmap(void* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, mapped_length(bytes));
}

}  // namespace kelvane::platform
