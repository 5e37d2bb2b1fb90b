// A heap buffer of a fixed capacity that is wiped whenever its bytes go: on clear, on growth
// (the old block), and on destruction. For texts that may be secrets and whose size is known
// only at run time. Internal to the desktop shell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform::shell {

class WipedBuffer {
 public:
  WipedBuffer() = default;
  WipedBuffer(WipedBuffer&& other) noexcept
      : data_(std::move(other.data_)), capacity_(std::exchange(other.capacity_, 0)), size_(std::exchange(other.size_, 0)) {}
  WipedBuffer& operator=(WipedBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::move(other.data_);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  WipedBuffer(WipedBuffer const&) = delete;
  WipedBuffer& operator=(WipedBuffer const&) = delete;
  ~WipedBuffer() { release(); }

  // False when the memory cannot be had; the buffer is then empty without capacity.
  bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
    if (!bigger) return false;
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    std::size_t const size = size_;
    release();
    data_ = std::move(bigger);
    capacity_ = capacity;
    size_ = size;
    return true;
  }

  // Appends within the capacity; false (and nothing appended) when it does not fit.
  bool append(std::span<uint8_t const> bytes) {
    if (bytes.size() > capacity_ - size_) return false;
    if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  void clear() {
    if (data_) secure_zero(data_.get(), capacity_);
    size_ = 0;
  }

  std::span<uint8_t> bytes() { return {data_.get(), size_}; }
  std::span<uint8_t const> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void release() {
    clear();
    data_.reset();
    capacity_ = 0;
  }

  std::unique_ptr<uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kelvane::platform::shell
