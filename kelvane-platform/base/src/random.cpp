#include "kelvane/platform/random.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/random.h>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform {

bool random_fill(RandomSource const& source, std::span<uint8_t> out) {
  if (out.empty()) return true;
  if (source.fill == nullptr || !source.fill(source.context, out)) {
    secure_zero(out);
    return false;
  }
  return true;
}

namespace {

bool fill_from_os(void*, std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

RandomSource os_random() { return RandomSource{&fill_from_os, nullptr}; }

BatchedRandom::~BatchedRandom() { secure_zero(batch_.data() + next_, end_ - next_); }

bool BatchedRandom::fill(void* context, std::span<uint8_t> out) {
  auto* self = static_cast<BatchedRandom*>(context);
  // A draw larger than a batch goes to the source directly.
  if (out.size() > self->batch_.size()) return random_fill(self->from_, out);
  std::size_t done = 0;
  while (done < out.size()) {
    if (self->next_ == self->end_) {
      self->next_ = self->end_ = 0;
      if (!random_fill(self->from_, self->batch_)) return false;
      self->end_ = self->batch_.size();
    }
    std::size_t const take = std::min(out.size() - done, self->end_ - self->next_);
    std::copy_n(self->batch_.data() + self->next_, take, out.data() + done);
    secure_zero(self->batch_.data() + self->next_, take);
    self->next_ += take;
    done += take;
  }
  return true;
}

}  // namespace kelvane::platform
