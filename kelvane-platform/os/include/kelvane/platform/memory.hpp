// Large blocks of memory straight from the system, for the Argon2 work memory and the open
// vault's item list: zeroed, aligned to 2 MiB and backed by large pages where the kernel gives
// them (transparent huge pages on request), so that filling a block costs one fault per 2 MiB
// instead of one per 4 KiB. Nothing here wipes: the owners wipe what they put in a block
// before it is handed back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

namespace kelvane::platform {

enum class Prefault : uint8_t {
  No,   // pages are faulted in as they are first written
  Yes,  // every page is faulted in now, so the first pass over the block runs without faults
};

// Zeroed memory of at least `bytes` bytes, 2 MiB aligned; null when the system refuses.
void* map_zeroed(std::size_t bytes, Prefault prefault);
// Hands back a block from map_zeroed with the size it was asked for; null does nothing.
void unmap(void* block, std::size_t bytes);

// Asks the system to fault in the pages of a range of mapped memory now, in one call, rather
// than one fault at a time as they are first written; the contents stay as they are. Only a
// request: where the kernel cannot, the pages fault in as before.
void prefault(void* data, std::size_t bytes);

// A block that is handed back when it goes away. Empty when the memory could not be had.
class MappedBlock {
 public:
  MappedBlock() = default;
  MappedBlock(std::size_t bytes, Prefault prefault) : data_(map_zeroed(bytes, prefault)), size_(data_ ? bytes : 0) {}
  MappedBlock(MappedBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  MappedBlock& operator=(MappedBlock&& other) noexcept {
    if (this != &other) {
      unmap(data_, size_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  MappedBlock(MappedBlock const&) = delete;
  MappedBlock& operator=(MappedBlock const&) = delete;
  ~MappedBlock() { unmap(data_, size_); }

  bool ok() const { return data_ != nullptr; }
  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Below this size a block comes from the ordinary heap: a whole mapping would waste more than
// the faults it saves.
inline constexpr std::size_t LARGE_BLOCK_MIN = std::size_t{1} << 20;

// An allocator for containers of large records (a vault's items): blocks of a megabyte and more
// are mapped as above, smaller ones come from operator new. Capacity reserved and never
// written costs address space only. Throws std::bad_alloc like the standard allocator.
template <class T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(LargePageAllocator<U> const&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    std::size_t const bytes = n * sizeof(T);
    if (bytes < LARGE_BLOCK_MIN) return static_cast<T*>(small_new(bytes));
    void* block = map_zeroed(bytes, Prefault::No);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t const bytes = n * sizeof(T);
    if (bytes < LARGE_BLOCK_MIN)
      small_delete(p);
    else
      unmap(p, bytes);
  }

  template <class U>
  friend bool operator==(LargePageAllocator const&, LargePageAllocator<U> const&) noexcept {
    return true;
  }

 private:
  // Records that need no more than the heap's own alignment take the ordinary heap path.
  static constexpr bool plain_alignment = alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static void* small_new(std::size_t bytes) {
    if constexpr (plain_alignment) return ::operator new(bytes);
    else return ::operator new(bytes, std::align_val_t{alignof(T)});
  }
  static void small_delete(T* p) {
    if constexpr (plain_alignment) ::operator delete(p);
    else ::operator delete(p, std::align_val_t{alignof(T)});
  }
};

// Uninitialised bytes for records whose number is known before they are made (one line's
// lists of words): mapped as LargePageAllocator maps for a megabyte and more, from the heap
// below that. Throws std::bad_alloc like operator new.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t bytes) : bytes_(bytes), data_(bytes > 0 ? Bytes().allocate(bytes) : nullptr) {}
  LargeBuffer(LargeBuffer&& other) noexcept : bytes_(other.bytes_), data_(other.data_) {
    other.bytes_ = 0;
    other.data_ = nullptr;
  }
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = other.bytes_;
      data_ = other.data_;
      other.bytes_ = 0;
      other.data_ = nullptr;
    }
    return *this;
  }
  LargeBuffer(LargeBuffer const&) = delete;
  LargeBuffer& operator=(LargeBuffer const&) = delete;
  ~LargeBuffer() { release(); }

  std::byte* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  using Bytes = LargePageAllocator<std::byte>;
  void release() {
    if (data_ != nullptr) Bytes().deallocate(data_, bytes_);
  }

  std::size_t bytes_ = 0;
  std::byte* data_ = nullptr;
};

}  // namespace kelvane::platform
