#include "kelvane/platform/threads.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kelvane::platform {

namespace {

void* run_body(void* context) {
  std::unique_ptr<std::move_only_function<void()>> body(static_cast<std::move_only_function<void()>*>(context));
  (*body)();
  return nullptr;
}

}  // namespace

std::expected<void, int> start_detached(std::move_only_function<void()> body, std::size_t stack_bytes) {
  // pthread directly rather than std::thread: its failure is a number, not an exception, and the
  // stack size can be chosen.
  auto owned = std::make_unique<std::move_only_function<void()>>(std::move(body));
  pthread_attr_t attributes;
  int code = ::pthread_attr_init(&attributes);
  if (code != 0) return std::unexpected(code);
  code = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (code == 0 && stack_bytes > 0) code = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (code == 0) code = ::pthread_create(&thread, &attributes, &run_body, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (code != 0) return std::unexpected(code);
  owned.release();  // the thread owns it now
  return {};
}

std::expected<WakeSignal, int> WakeSignal::make() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return WakeSignal(File(fd));
}

void WakeSignal::ring() const {
  uint64_t const one = 1;
  // The only other failure is a counter about to overflow (EAGAIN), which is readable already.
  while (::write(counter_.fd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeSignal::clear() const {
  uint64_t count = 0;
  // EAGAIN: nothing was rung since the last clear, which is what clearing wants.
  while (::read(counter_.fd(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace kelvane::platform
